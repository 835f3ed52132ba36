# Shared by the drive tests: a block device in RAM written in Python (blocks
# of 512 bytes in a bytearray) and err(), which gives what a call raised.
class RamDisk:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512


def err(f, *a, **k):
    """The OSError number [f] raised, the name and text of another exception,
    or 'no error'."""
    try:
        f(*a, **k)
    except OSError as e:
        return e.args[0]
    except Exception as e:
        return type(e).__name__ + ': ' + str(e)
    return 'no error'
