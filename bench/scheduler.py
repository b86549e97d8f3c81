# A mixed object-oriented program: a small priority-scheduled kernel with
# message queues.  A producer fills job messages and hands them to two
# consumers; each consumer feeds its job's items one by one, through a pool
# of request messages, to its own disk task; a disk holds a request until
# the low-priority ticker wakes it, then returns it.  The run ends when the
# ticker's budget is spent.  Exercises method calls, attribute access,
# linked queues, small lists and branching.

EXPECTED = 14878927

JOB = 1
REQUEST = 2


class Message:
    def __init__(self, kind, owner):
        self.next = None
        self.kind = kind
        self.owner = owner
        self.pos = 0
        self.items = [0, 0, 0, 0]


class Queue:
    def __init__(self):
        self.head = None
        self.tail = None
        self.size = 0

    def push(self, msg):
        msg.next = None
        if self.tail is None:
            self.head = msg
        else:
            self.tail.next = msg
        self.tail = msg
        self.size += 1

    def pop(self):
        msg = self.head
        self.head = msg.next
        if self.head is None:
            self.tail = None
        msg.next = None
        self.size -= 1
        return msg

    def empty(self):
        return self.head is None


class Task:
    def __init__(self, kernel, name, priority):
        self.kernel = kernel
        self.name = name
        self.priority = priority
        self.inbox = Queue()
        self.steps = 0

    def ready(self):
        return not self.inbox.empty()

    def step(self):
        pass


class Ticker(Task):
    def __init__(self, kernel, name, priority, budget):
        Task.__init__(self, kernel, name, priority)
        self.budget = budget
        self.seed = 4321

    def ready(self):
        return True

    def step(self):
        self.budget -= 1
        if self.budget == 0:
            self.kernel.running = False
            return
        self.seed = (self.seed * 75 + 74) % 65537
        if self.seed & 1:
            self.kernel.wake("diskA")
        else:
            self.kernel.wake("diskB")


class Producer(Task):
    def __init__(self, kernel, name, priority):
        Task.__init__(self, kernel, name, priority)
        self.counter = 0
        self.turn = 0

    def step(self):
        job = self.inbox.pop()
        self.turn = 1 - self.turn
        for i in range(4):
            self.counter += 1
            job.items[i] = 65 + self.counter % 26
        job.pos = 0
        if self.turn:
            self.kernel.send(job, "consA")
        else:
            self.kernel.send(job, "consB")


class Consumer(Task):
    def __init__(self, kernel, name, priority, disk):
        Task.__init__(self, kernel, name, priority)
        self.disk = disk
        self.jobs = Queue()
        self.requests = Queue()

    def ready(self):
        if not self.inbox.empty():
            return True
        return not self.jobs.empty() and not self.requests.empty()

    def step(self):
        if not self.inbox.empty():
            msg = self.inbox.pop()
            if msg.kind == JOB:
                self.jobs.push(msg)
            else:
                self.requests.push(msg)
        if self.jobs.empty() or self.requests.empty():
            return
        job = self.jobs.head
        req = self.requests.pop()
        req.items[0] = job.items[job.pos]
        req.items[1] = job.pos
        job.pos += 1
        self.kernel.send(req, self.disk)
        if job.pos == 4:
            self.jobs.pop()
            self.kernel.send(job, "producer")


class Disk(Task):
    def __init__(self, kernel, name, priority):
        Task.__init__(self, kernel, name, priority)
        self.held = None
        self.asleep = False
        self.done = 0
        self.total = 0

    def ready(self):
        if self.held is None:
            return not self.inbox.empty()
        return not self.asleep

    def step(self):
        if self.held is None:
            self.held = self.inbox.pop()
            self.asleep = True
            return
        req = self.held
        self.held = None
        self.done += 1
        self.total += req.items[0] * (req.items[1] + 1)
        self.kernel.send(req, req.owner)


class Kernel:
    def __init__(self):
        self.tasks = []
        self.by_name = {}
        self.sends = 0
        self.switches = 0
        self.running = True

    def add(self, task):
        self.by_name[task.name] = task
        self.tasks.append(task)
        self.tasks.sort(key=lambda t: -t.priority)

    def send(self, msg, name):
        self.sends += 1
        self.by_name[name].inbox.push(msg)

    def wake(self, name):
        self.by_name[name].asleep = False

    def run(self):
        last = None
        while self.running:
            for task in self.tasks:
                if task.ready():
                    break
            if task is not last:
                self.switches += 1
                last = task
            task.steps += 1
            task.step()


def main():
    k = Kernel()
    k.add(Ticker(k, "ticker", 0, 60000))
    k.add(Producer(k, "producer", 10))
    k.add(Consumer(k, "consA", 20, "diskA"))
    k.add(Consumer(k, "consB", 30, "diskB"))
    k.add(Disk(k, "diskA", 40))
    k.add(Disk(k, "diskB", 50))
    for _ in range(2):
        k.by_name["producer"].inbox.push(Message(JOB, "producer"))
    for name in ("consA", "consB"):
        for _ in range(3):
            k.by_name[name].inbox.push(Message(REQUEST, name))
    k.run()
    check = k.sends * 7 + k.switches
    for t in k.tasks:
        check = check * 3 + t.steps
        check &= 0xFFFFFF
    for name in ("diskA", "diskB"):
        d = k.by_name[name]
        check += d.done * 11 + d.total
    return check


# Repeated so that a run takes about a second of CPython time.
REPEAT = 6
for _ in range(REPEAT):
    result = main()
    if result != EXPECTED:
        break
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
