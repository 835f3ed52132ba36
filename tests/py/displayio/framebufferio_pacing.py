# FramebufferDisplay.refresh's pacing in simulated time: the first manual
# refresh at once, the first paced call dropped, a wait to the next multiple of
# the period, a late call dropped, "Below minimum frame rate", the period
# bounds; and automatic refresh from the background tick.
import displayio, framebufferio, supervisor, time, _gfxtest
from gfxcheck import attempt

FD = framebufferio.FramebufferDisplay
# Well past a target period since start: the first paced call finds its
# previous call (time 0) long ago.
time.sleep(0.5)
fb = _gfxtest.MemoryFramebuffer(16, 16)
d = FD(fb, auto_refresh=False)


def timed(**kw):
    t = supervisor.ticks_ms()
    r = d.refresh(**kw)
    return r, supervisor.ticks_ms() - t


r, dt = timed(target_frames_per_second=10)
print("first manual", r, dt < 5, len(fb.masks))
r, dt = timed(target_frames_per_second=10)
print("first paced call dropped", r, dt < 5, len(fb.masks))
r, dt = timed(target_frames_per_second=10)
print("paced", r, 90 <= dt <= 101, len(fb.masks))
r, dt = timed(target_frames_per_second=10)
print("paced again", r, 95 <= dt <= 101)
time.sleep(0.25)
r, dt = timed(target_frames_per_second=10)
print("late call dropped", r, dt < 5)
r, dt = timed(target_frames_per_second=10)
print("then paced", r, dt <= 101)
time.sleep(0.5)
attempt("below minimum", d.refresh, target_frames_per_second=10, minimum_frames_per_second=3)
print("no pacing, no minimum", d.refresh(minimum_frames_per_second=3))
for t in (0, -5):
    attempt("target %d" % t, d.refresh, target_frames_per_second=t)
r, dt = timed(target_frames_per_second=5000)
r, dt = timed(target_frames_per_second=5000)
print("above 1000 paces at 1 ms", r, dt <= 2)
attempt("positional", d.refresh, 10)
attempt("target str", d.refresh, target_frames_per_second="x")

# Automatic refresh: the background tick redraws what changed.
g = displayio.Group()
s = _gfxtest.Shape(0, 0, 4, 4, 0xFFFFFF)
g.append(s)
d.root_group = g
d.auto_refresh = True
n = len(fb.masks)
time.sleep(0.05)
print("auto refresh", len(fb.masks) > n, fb.frame()[:2].hex())
n = len(fb.masks)
time.sleep(0.05)
print("nothing changed: no swap", len(fb.masks) == n)
s.x = 8
time.sleep(0.05)
print("moved", len(fb.masks) == n + 1, fb.frame()[:2].hex(), fb.frame()[16:18].hex())
r, dt = timed(target_frames_per_second=10)
print("with auto refresh: at once", r, dt < 5)
d.auto_refresh = False
s.x = 0
n = len(fb.masks)
time.sleep(0.05)
print("auto off: no swap", len(fb.masks) == n)
displayio.release_displays()
