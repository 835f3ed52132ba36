"""What a program leaves on the drive when its run ends: a GIF writer left
open gets its trailer from the end-of-run sweep; the fonts and files it held
do not keep the drive's sharing table from the next run; a root directory it
filled to the last slot refuses one more file or directory and stays clean."""
import os

from board import check, fsck_remarks, main, mput, mtype, plain

FONT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fonts", "mono12_b1.bin")
GREYS = b"".join(bytes([v, v, v]) for v in ((127 + 510 * i) // 254 for i in range(128)))


def gif_writer_open_at_run_end(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import gifio, displayio\n"
                               "g = gifio.GifWriter('/left.gif', 2, 1, displayio.Colorspace.L8, loop=False)\n"
                               "g.add_frame(bytes([0, 255]), 0)\n"
                               "e = gifio.GifWriter('/empty.gif', 2, 1, displayio.Colorspace.L8, loop=False)\n"
                               "print('left open')\n")
    code, raw, err = env.run(b"")
    out = plain(raw)
    check(b"left open" in out and b"Error" not in out, "the run ends without an error printed", out + err)
    head = b"GIF89a\x02\x00\x01\x00\xf6\x00\x00" + GREYS
    frame = bytes.fromhex("2c0000000002000100000703800" "07f018100")
    check(mtype(env.flash, "left.gif") == head + frame + b";", "the sweep wrote the trailer after the frame",
          mtype(env.flash, "left.gif"))
    check(mtype(env.flash, "empty.gif") == head + b";", "and after the header alone", mtype(env.flash, "empty.gif"))


# The first run keeps a file's 255 readers (the most one entry counts) and
# a writer to the end; the second finds them given back.
SHARES = """import os, lvfontio
if 'second' not in os.listdir('/'):
    open('/second', 'w').close()
    fonts = [lvfontio.OnDiskFont('/font.bin', 2) for i in range(255)]
    held = open('/held.txt', 'w')
    held.write('first')
    print('first run', len(fonts))
else:
    os.remove('/second')
    for label, fn in (('font', lambda: lvfontio.OnDiskFont('/font.bin').get_bounding_box()),
                      ('reader', lambda: len(open('/font.bin', 'rb').read())),
                      ('writer', lambda: open('/font.bin', 'ab').close()),
                      ('append', lambda: open('/held.txt', 'a').write(' second'))):
        try:
            print('second run', label, fn())
        except Exception as e:
            print('second run', label, repr(e))
"""


def fonts_and_files_free_for_next_run(env):
    env.fresh_drive()
    with open(FONT, "rb") as f:
        font = f.read()
    mput(env.flash, "font.bin", font)
    mput(env.flash, "code.py", SHARES)
    code, raw, err = env.run(b"\x04")
    lines = [l for l in plain(raw).split(b"\r\n") if l.startswith(b"first run") or l.startswith(b"second run")]
    check(lines == [b"first run 255", b"second run font (7, 12)", b"second run reader %d" % len(font),
                    b"second run writer None", b"second run append 7"],
          "what the first run held is free in the next", plain(raw) + err)
    check(mtype(env.flash, "held.txt") == b"first second", "the writer left open wrote its data",
          mtype(env.flash, "held.txt"))


FILL_ROOT = """import os
made = 0
while True:
    try:
        open('/F%05d' % made, 'w').close()
    except OSError as e:
        print('files', made, 'then', e.args[0])
        break
    made += 1
try:
    os.mkdir('/ONEMORE')
except OSError as e:
    print('mkdir', e.args[0])
"""


def full_root_refuses_and_stays_clean(env):
    env.fresh_drive()
    mput(env.flash, "code.py", FILL_ROOT)
    code, raw, err = env.run(b"")
    out = plain(raw)
    check(b"then 13\r\nmkdir 13\r\n" in out, "one more file, then a directory: EACCES", out + err)
    status, remarks = fsck_remarks(env.flash)
    check(status in (0, 1) and remarks == [], "fsck.fat -n finds nothing wrong (no lost cluster)",
          "\n".join(remarks))


CASES = [
    ("gif_writer_open_at_run_end", gif_writer_open_at_run_end),
    ("fonts_and_files_free_for_next_run", fonts_and_files_free_for_next_run),
    ("full_root_refuses_and_stays_clean", full_root_refuses_and_stays_clean),
]

if __name__ == "__main__":
    main(CASES)
