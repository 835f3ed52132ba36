# The supervisor module inside one run: the tick's start and wrap, the runtime
# object and RunReason, and the errors of every function and property.
import supervisor
import time

t = supervisor.ticks_ms()
print("tick starts short of the wrap", 0x1FFF0000 <= t < 0x1FFF0000 + 5000)
time.sleep(66)
t2 = supervisor.ticks_ms()
print("and wraps 65536 ms after start", t2 < 2000, (t2 - t) % 2**29 in range(66000, 66100))

print(supervisor.runtime.run_reason, supervisor.runtime.run_reason is supervisor.RunReason.STARTUP)
for member in (supervisor.RunReason.AUTO_RELOAD, supervisor.RunReason.SUPERVISOR_RELOAD, supervisor.RunReason.REPL_RELOAD):
    print(member, repr(member) == str(member))
rt = supervisor.runtime
print(rt, rt.usb_connected, rt.serial_connected, rt.audio, rt.rgb_status_brightness, rt.display, rt.ble_workflow)
print(supervisor.status_bar, supervisor.SafeModeReason, supervisor.get_previous_traceback())
print(supervisor.get_setting("NOPE"), supervisor.get_setting("NOPE", 5))

rt.autoreload = 0
print("autoreload", rt.autoreload)
rt.autoreload = "on"
print("autoreload", rt.autoreload)
rt.ble_workflow = False
rt.ble_workflow = True
print("ble_workflow", rt.ble_workflow)
rt.display = None

def attempt(what, f):
    try:
        r = f()
        print(what, "->", r)
    except Exception as e:
        print(what, type(e).__name__, e.args)

attempt("safe_mode_reason", lambda: rt.safe_mode_reason)
attempt("set brightness", lambda: setattr(rt, "rgb_status_brightness", 50))
attempt("set run_reason", lambda: setattr(rt, "run_reason", 1))
attempt("set usb_connected", lambda: setattr(rt, "usb_connected", 1))
attempt("del autoreload", lambda: delattr(rt, "autoreload"))
attempt("set display", lambda: setattr(rt, "display", 5))
attempt("RunReason()", lambda: supervisor.RunReason())
attempt("Runtime()", lambda: type(rt)())
attempt("Status_Bar()", lambda: type(supervisor.status_bar)())
attempt("del console", lambda: delattr(supervisor.status_bar, "console"))
attempt("usb id", lambda: supervisor.set_usb_identification())
attempt("usb id kw", lambda: supervisor.set_usb_identification(1, vid=1))
attempt("ticks arg", lambda: supervisor.ticks_ms(1))
attempt("reload arg", lambda: supervisor.reload(1))
attempt("setting by keyword", lambda: supervisor.get_setting(key="A"))
attempt("setting int key", lambda: supervisor.get_setting(5))
attempt("reset_terminal str", lambda: supervisor.reset_terminal("a", 1))
attempt("reset_terminal one", lambda: supervisor.reset_terminal(1))
attempt("reset_terminal wide", lambda: supervisor.reset_terminal(65536 + 320, 240))

# The next-code request: argument checks leave the earlier request alone.
attempt("next none", lambda: supervisor.set_next_code_file(None))
attempt("next empty", lambda: supervisor.set_next_code_file(""))
attempt("next bytes", lambda: supervisor.set_next_code_file(b"/code.py"))
attempt("next with empty dir", lambda: supervisor.set_next_code_file("/code.py", working_directory=""))
attempt("next with dir", lambda: supervisor.set_next_code_file("code.py", working_directory="/lib", sticky_on_error=True))
attempt("next default names", lambda: supervisor.set_next_code_file(None, reload_on_success=True))
attempt("next int", lambda: supervisor.set_next_code_file(5))
attempt("next dir int", lambda: supervisor.set_next_code_file("/code.py", working_directory=5))
attempt("next missing", lambda: supervisor.set_next_code_file("missing.py"))
attempt("next missing dir", lambda: supervisor.set_next_code_file("", working_directory="/missing"))
attempt("next two positional", lambda: supervisor.set_next_code_file(None, "/"))
attempt("next none given", lambda: supervisor.set_next_code_file())
attempt("next bad keyword", lambda: supervisor.set_next_code_file("", bogus=1))
