# Attribute access on instances: reads, writes, method lookups, inheritance.
class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def dot(self, o):
        return self.x * o.x + self.y * o.y


class Particle(Vec):
    def __init__(self, x, y, vx, vy):
        Vec.__init__(self, x, y)
        self.vx = vx
        self.vy = vy

    def step(self):
        self.x += self.vx
        self.y += self.vy
        if self.x < 0 or self.x > 1000:
            self.vx = -self.vx
        if self.y < 0 or self.y > 1000:
            self.vy = -self.vy


def main(steps):
    ps = [Particle(i * 7 % 1000, i * 13 % 1000, i % 5 - 2, i % 7 - 3) for i in range(100)]
    origin = Vec(1, 2)
    chk = 0
    for _ in range(steps):
        for p in ps:
            p.step()
            chk = (chk + p.dot(origin)) & 0xFFFFFF
    return chk

print(main(48000))
