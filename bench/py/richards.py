# A Richards-style operating-system scheduler: prioritised tasks exchanging packets
# through an idle task, a worker, two handlers and two devices.
IDLE, WORKER, HANDLER_A, HANDLER_B, DEV_A, DEV_B = range(6)
KIND_DEV, KIND_WORK = 0, 1
BUF = 4


class Packet:
    def __init__(self, link, ident, kind):
        self.link = link
        self.ident = ident
        self.kind = kind
        self.a1 = 0
        self.a2 = [0] * BUF

    def append_to(self, lst):
        self.link = None
        if lst is None:
            return self
        p = lst
        while p.link is not None:
            p = p.link
        p.link = self
        return lst


class Task:
    def __init__(self, sched, ident, prio, queue, state):
        self.sched = sched
        self.ident = ident
        self.prio = prio
        self.queue = queue
        self.waiting = state == "wait" or state == "waitpkt"
        self.held = False
        self.pkt_pending = queue is not None
        self.link = sched.tasks_head
        sched.tasks_head = self
        sched.table[ident] = self

    def runnable(self):
        return not self.held and (not self.waiting or self.pkt_pending)

    def add_packet(self, pkt, old):
        if self.queue is None:
            self.queue = pkt
            self.pkt_pending = True
            if self.prio > old.prio:
                return self
        else:
            self.queue = pkt.append_to(self.queue)
        return old

    def take(self):
        pkt = self.queue
        if pkt is None:
            self.waiting = True
            return None
        self.queue = pkt.link
        self.pkt_pending = self.queue is not None
        self.waiting = False
        return pkt


class IdleTask(Task):
    def __init__(self, sched, ident, prio, count):
        Task.__init__(self, sched, ident, prio, None, "run")
        self.v1 = 1
        self.count = count

    def fn(self, pkt):
        s = self.sched
        self.count -= 1
        if self.count == 0:
            return s.hold_self()
        if self.v1 & 1 == 0:
            self.v1 >>= 1
            return s.release(DEV_A)
        self.v1 = (self.v1 >> 1) ^ 0xD008
        return s.release(DEV_B)


class WorkerTask(Task):
    def __init__(self, sched, ident, prio, queue):
        Task.__init__(self, sched, ident, prio, queue, "waitpkt")
        self.dest = HANDLER_A
        self.count = 0

    def fn(self, pkt):
        s = self.sched
        if pkt is None:
            return s.wait()
        self.dest = HANDLER_B if self.dest == HANDLER_A else HANDLER_A
        pkt.ident = self.dest
        pkt.a1 = 0
        for i in range(BUF):
            self.count += 1
            if self.count > 26:
                self.count = 1
            pkt.a2[i] = 64 + self.count
        return s.queue_packet(pkt)


class HandlerTask(Task):
    def __init__(self, sched, ident, prio, queue):
        Task.__init__(self, sched, ident, prio, queue, "waitpkt")
        self.work = None
        self.dev = None

    def fn(self, pkt):
        s = self.sched
        if pkt is not None:
            if pkt.kind == KIND_WORK:
                self.work = pkt.append_to(self.work)
            else:
                self.dev = pkt.append_to(self.dev)
        if self.work is not None:
            w = self.work
            cnt = w.a1
            if cnt < BUF:
                if self.dev is not None:
                    d = self.dev
                    self.dev = d.link
                    d.a1 = w.a2[cnt]
                    w.a1 = cnt + 1
                    return s.queue_packet(d)
            else:
                self.work = w.link
                return s.queue_packet(w)
        return s.wait()


class DeviceTask(Task):
    def __init__(self, sched, ident, prio):
        Task.__init__(self, sched, ident, prio, None, "wait")
        self.pending = None

    def fn(self, pkt):
        s = self.sched
        if pkt is None:
            p = self.pending
            if p is None:
                return s.wait()
            self.pending = None
            return s.queue_packet(p)
        self.pending = pkt
        s.hold_count += 1
        return s.hold_self()


class Scheduler:
    def __init__(self):
        self.table = [None] * 6
        self.tasks_head = None
        self.current = None
        self.hold_count = 0
        self.queue_count = 0

    def hold_self(self):
        self.hold_count += 1
        self.current.held = True
        return self.current.link

    def wait(self):
        self.current.waiting = True
        return self.current

    def release(self, ident):
        t = self.table[ident]
        t.held = False
        if t.prio > self.current.prio:
            return t
        return self.current

    def queue_packet(self, pkt):
        t = self.table[pkt.ident]
        self.queue_count += 1
        pkt.link = None
        pkt.ident = self.current.ident
        return t.add_packet(pkt, self.current)

    def run(self):
        t = self.tasks_head
        while t is not None:
            if t.runnable():
                self.current = t
                pkt = t.take() if t.pkt_pending else None
                t = t.fn(pkt)
            else:
                t = t.link


def richards(count):
    s = Scheduler()
    IdleTask(s, IDLE, 0, count)
    wq = Packet(None, 0, KIND_WORK)
    wq = Packet(wq, 0, KIND_WORK)
    WorkerTask(s, WORKER, 1000, wq)
    q = Packet(None, DEV_A, KIND_DEV)
    q = Packet(q, DEV_A, KIND_DEV)
    q = Packet(q, DEV_A, KIND_DEV)
    HandlerTask(s, HANDLER_A, 2000, q)
    q = Packet(None, DEV_B, KIND_DEV)
    q = Packet(q, DEV_B, KIND_DEV)
    q = Packet(q, DEV_B, KIND_DEV)
    HandlerTask(s, HANDLER_B, 3000, q)
    DeviceTask(s, DEV_A, 4000)
    DeviceTask(s, DEV_B, 5000)
    s.run()
    return s.queue_count, s.hold_count

print([richards(8000) for _ in range(37)])
