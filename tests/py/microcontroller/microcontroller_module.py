# The microcontroller module: its table, the processor object, ResetReason and
# RunMode, the run-mode argument, the nesting interrupt lock and delay_us.
import microcontroller
import time
from microcontroller import RunMode, ResetReason
from outcome import show

print([k for k in dir(microcontroller) if not k.startswith("__")])
cpu = microcontroller.cpu
print(type(cpu).__name__, cpu is microcontroller.cpu, isinstance(cpu, microcontroller.Processor))
print(cpu.architecture, cpu.frequency, cpu.temperature, cpu.voltage, type(cpu.voltage).__name__)
u1 = cpu.uid
u2 = cpu.uid
print(type(u1).__name__, len(u1), u1 == u2, u1 is u2)
u1[0] ^= 0xFF
print(cpu.uid == u2)
for name in ("frequency", "uid", "reset_reason"):
    try:
        setattr(cpu, name, 1)
    except AttributeError:
        print("read-only", name)
print([k for k in dir(ResetReason) if not k.startswith("__")])
print(ResetReason.RESCUE_DEBUG, RunMode.SAFE_MODE, repr(RunMode.SAFE_MODE), RunMode.UF2, RunMode.NORMAL,
      RunMode.BOOTLOADER)
print(microcontroller.nvm, microcontroller.watchdog is microcontroller.watchdog)
print(type(microcontroller.watchdog).__name__)


for arg in (1, None, "SAFE_MODE", ResetReason.POWER_ON):
    show(lambda: microcontroller.on_next_reset(arg))
show(lambda: microcontroller.on_next_reset(RunMode.NORMAL))
show(lambda: microcontroller.Processor())
show(lambda: RunMode())

# Nested masking: only the outermost enable_interrupts unmasks.
microcontroller.disable_interrupts()
microcontroller.disable_interrupts()
microcontroller.enable_interrupts()
microcontroller.enable_interrupts()
print("balanced")

# delay_us busy-waits in simulated time; a negative count is read unsigned.
show(lambda: microcontroller.delay_us(1.5))
show(lambda: microcontroller.delay_us(2 ** 31))
t0 = time.monotonic_ns()
microcontroller.delay_us(2500)
print(2500000 <= time.monotonic_ns() - t0 < 3500000)
t0 = time.monotonic()
microcontroller.delay_us(-1)
print(round(time.monotonic() - t0))
