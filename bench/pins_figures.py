#!/usr/bin/python3
"""The pins' figures on build/pyrun: `pin.value = v` in a Python loop beside
the same loop storing an instance attribute (CPU time of the process less
that of the program with no repetitions, best of five; see
displayio_figures.py). Run: /usr/bin/python3 bench/pins_figures.py [--pyrun build/pyrun]"""
import argparse
import os

from displayio_figures import per_rep


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    a = ap.parse_args()
    n = 1 << 20
    # The loops run in functions, as a program's pin code does.
    setup = ("import digitalio\nfrom microcontroller import pin\n"
             "d = digitalio.DigitalInOut(pin.P1_05)\nd.switch_to_output()\n"
             "class O:\n    pass\no = O()\no.value = False\n"
             "def toggle(d):\n    v = False\n    for i in range(%d):\n        d.value = v\n        v = not v\n" % n)
    pin_t = per_rep(a.pyrun, setup, "toggle(d)", 4)
    attr_t = per_rep(a.pyrun, setup, "toggle(o)", 4)
    print("pin.value = v: %.1f million stores/s; instance attribute: %.1f million stores/s (%.2f x)"
          % (n / pin_t / 1e6, n / attr_t / 1e6, pin_t / attr_t))


if __name__ == "__main__":
    main()
