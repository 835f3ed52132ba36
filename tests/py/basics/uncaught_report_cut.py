# An uncaught exception whose text raises while it is reported: the report
# keeps its traceback and ends normally (exit status 1), never a crash.
class Loud(Exception):
    def __str__(self):
        raise KeyError("no text")


def f():
    raise Loud()


print("start")
f()
