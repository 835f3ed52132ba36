# Helper of global_names_reference.py: functions that read this module's globals.
V = "mod V"


def read_len():
    return len("abcde")


def read_v():
    try:
        return V
    except NameError:
        return "NameError"
