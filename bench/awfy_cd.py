# Are-we-fast-yet CD: collision detection for aircraft.  Each frame gives
# every aircraft's position; the detector keeps the last one of each (in a
# red-black tree keyed by call sign), turns the pair into a motion, draws
# the motions onto a grid of voxels (a red-black tree keyed by the voxel's
# corner) to find the ones that may meet, and solves for the time at which
# two motions come within the proximity radius.  Float vector arithmetic
# with math.sqrt, small objects, a balanced tree, recursion.
#
# 100 aircraft (the original runs 1,000, too many for the board's heap)
# over 200 frames.  The board computes in single precision; with these
# figures it finds the same collisions as double precision does.
import math

NUM_AIRCRAFT = 100
NUM_FRAMES = 200
ITERATIONS = 2
EXPECTED = 4305

MIN_X = 0.0
MIN_Y = 0.0
MAX_X = 1000.0
MAX_Y = 1000.0
MIN_Z = 0.0
MAX_Z = 10.0
PROXIMITY_RADIUS = 1.0
GOOD_VOXEL_SIZE = PROXIMITY_RADIUS * 2.0


def compare_numbers(a, b):
    if a == b:
        return 0
    if a < b:
        return -1
    return 1


class Vector2D:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def plus(self, other):
        return Vector2D(self.x + other.x, self.y + other.y)

    def minus(self, other):
        return Vector2D(self.x - other.x, self.y - other.y)

    def compare_to(self, other):
        result = compare_numbers(self.x, other.x)
        if result != 0:
            return result
        return compare_numbers(self.y, other.y)


class Vector3D:
    def __init__(self, x, y, z):
        self.x = x
        self.y = y
        self.z = z

    def plus(self, other):
        return Vector3D(self.x + other.x, self.y + other.y, self.z + other.z)

    def minus(self, other):
        return Vector3D(self.x - other.x, self.y - other.y, self.z - other.z)

    def dot(self, other):
        return self.x * other.x + self.y * other.y + self.z * other.z

    def squared_magnitude(self):
        return self.dot(self)

    def magnitude(self):
        return math.sqrt(self.squared_magnitude())

    def times(self, amount):
        return Vector3D(self.x * amount, self.y * amount, self.z * amount)


class CallSign:
    def __init__(self, value):
        self.value = value

    def compare_to(self, other):
        return compare_numbers(self.value, other.value)


RED = 0
BLACK = 1


class Node:
    def __init__(self, key, value):
        self.key = key
        self.value = value
        self.left = None
        self.right = None
        self.parent = None
        self.color = RED


class RedBlackTree:
    """A map from keys with compare_to to values, kept balanced by the
    red-black rules; iteration is in key order."""

    def __init__(self):
        self.root = None

    def find_node(self, key):
        current = self.root
        while current is not None:
            c = key.compare_to(current.key)
            if c == 0:
                return current
            if c < 0:
                current = current.left
            else:
                current = current.right
        return None

    def get(self, key):
        node = self.find_node(key)
        if node is None:
            return None
        return node.value

    def put(self, key, value):
        """Stores value under key; returns the value it replaces, or None."""
        parent = None
        current = self.root
        c = 0
        while current is not None:
            c = key.compare_to(current.key)
            if c == 0:
                old = current.value
                current.value = value
                return old
            parent = current
            if c < 0:
                current = current.left
            else:
                current = current.right
        x = Node(key, value)
        x.parent = parent
        if parent is None:
            self.root = x
        elif c < 0:
            parent.left = x
        else:
            parent.right = x
        self.rebalance_after_insert(x)
        return None

    def rebalance_after_insert(self, x):
        while x is not self.root and x.parent.color == RED:
            parent = x.parent
            grand = parent.parent
            if parent is grand.left:
                uncle = grand.right
                if uncle is not None and uncle.color == RED:
                    parent.color = BLACK
                    uncle.color = BLACK
                    grand.color = RED
                    x = grand
                else:
                    if x is parent.right:
                        x = parent
                        self.rotate_left(x)
                        parent = x.parent
                    parent.color = BLACK
                    grand.color = RED
                    self.rotate_right(grand)
            else:
                uncle = grand.left
                if uncle is not None and uncle.color == RED:
                    parent.color = BLACK
                    uncle.color = BLACK
                    grand.color = RED
                    x = grand
                else:
                    if x is parent.left:
                        x = parent
                        self.rotate_right(x)
                        parent = x.parent
                    parent.color = BLACK
                    grand.color = RED
                    self.rotate_left(grand)
        self.root.color = BLACK

    def rotate_left(self, x):
        y = x.right
        x.right = y.left
        if y.left is not None:
            y.left.parent = x
        y.parent = x.parent
        if x.parent is None:
            self.root = y
        elif x is x.parent.left:
            x.parent.left = y
        else:
            x.parent.right = y
        y.left = x
        x.parent = y

    def rotate_right(self, x):
        y = x.left
        x.left = y.right
        if y.right is not None:
            y.right.parent = x
        y.parent = x.parent
        if x.parent is None:
            self.root = y
        elif x is x.parent.right:
            x.parent.right = y
        else:
            x.parent.left = y
        y.right = x
        x.parent = y

    def for_each(self, fn):
        """Calls fn(key, value) for every entry, in key order."""
        stack = []
        current = self.root
        while stack or current is not None:
            while current is not None:
                stack.append(current)
                current = current.left
            current = stack.pop()
            fn(current.key, current.value)
            current = current.right


class Aircraft:
    def __init__(self, callsign, position):
        self.callsign = callsign
        self.position = position


class Collision:
    def __init__(self, aircraft_a, aircraft_b, position):
        self.aircraft_a = aircraft_a
        self.aircraft_b = aircraft_b
        self.position = position


class Motion:
    def __init__(self, callsign, pos_one, pos_two):
        self.callsign = callsign
        self.pos_one = pos_one
        self.pos_two = pos_two

    def delta(self):
        return self.pos_two.minus(self.pos_one)

    def find_intersection(self, other):
        """Where this motion and `other` come within the proximity radius
        during the frame (the midpoint of the two positions then), or
        None."""
        init1 = self.pos_one
        init2 = other.pos_one
        vec1 = self.delta()
        vec2 = other.delta()
        radius = PROXIMITY_RADIUS

        # The squared distance at time v is a*v*v + b*v + c + radius^2.
        a = vec2.minus(vec1).squared_magnitude()
        if a != 0.0:
            b = 2.0 * init1.minus(init2).dot(vec1.minus(vec2))
            c = -radius * radius + init2.minus(init1).squared_magnitude()
            discr = b * b - 4.0 * a * c
            if discr < 0.0:
                return None
            v1 = (-b - math.sqrt(discr)) / (2.0 * a)
            v2 = (-b + math.sqrt(discr)) / (2.0 * a)
            if v1 <= v2 and ((v1 <= 1.0 and 1.0 <= v2) or (v1 <= 0.0 and 0.0 <= v2)
                             or (0.0 <= v1 and v2 <= 1.0)):
                v = 0.0 if v1 <= 0.0 else v1
                result1 = init1.plus(vec1.times(v))
                result2 = init2.plus(vec2.times(v))
                result = result1.plus(result2).times(0.5)
                if (MIN_X <= result.x <= MAX_X and MIN_Y <= result.y <= MAX_Y
                        and MIN_Z <= result.z <= MAX_Z):
                    return result
            return None
        # Parallel motions: the distance does not change.
        if init2.minus(init1).magnitude() <= radius:
            return init1.plus(init2).times(0.5)
        return None


HORIZONTAL = Vector2D(GOOD_VOXEL_SIZE, 0.0)
VERTICAL = Vector2D(0.0, GOOD_VOXEL_SIZE)


def in_range(v_corner, start, speed):
    """Along one axis: whether a motion that starts at `start` and moves by
    `speed` in the frame comes within half the radius of the voxel
    [v_corner, v_corner + voxel size] during the frame, and the span of
    time (in frames) in which it is that close (0, 0 when it stands
    still)."""
    r = PROXIMITY_RADIUS / 2.0
    if speed == 0.0:
        return v_corner <= start + r and start - r <= v_corner + GOOD_VOXEL_SIZE, 0.0, 0.0
    t1 = (v_corner - r - start) / speed
    t2 = (v_corner + GOOD_VOXEL_SIZE + r - start) / speed
    if speed < 0.0:
        t1, t2 = t2, t1
    return ((t1 <= 1.0 and 1.0 <= t2) or (t1 <= 0.0 and 0.0 <= t2) or (0.0 <= t1 and t2 <= 1.0)), t1, t2


def is_in_voxel(voxel, motion):
    if voxel.x > MAX_X or voxel.x < MIN_X or voxel.y > MAX_Y or voxel.y < MIN_Y:
        return False
    init = motion.pos_one
    fin = motion.pos_two
    xv = fin.x - init.x
    yv = fin.y - init.y
    in_x, low_x, high_x = in_range(voxel.x, init.x, xv)
    if not in_x:
        return False
    in_y, low_y, high_y = in_range(voxel.y, init.y, yv)
    if not in_y:
        return False
    # Both axes moving: the two spans of time must overlap.
    return (xv == 0.0 or yv == 0.0 or (low_y <= high_x and high_x <= high_y)
            or (low_y <= low_x and low_x <= high_y) or (low_x <= low_y and high_y <= high_x))


def voxel_hash(position):
    x_div = int(position.x / GOOD_VOXEL_SIZE)
    y_div = int(position.y / GOOD_VOXEL_SIZE)
    x = GOOD_VOXEL_SIZE * x_div
    y = GOOD_VOXEL_SIZE * y_div
    if position.x < 0:
        x -= GOOD_VOXEL_SIZE
    if position.y < 0:
        y -= GOOD_VOXEL_SIZE
    return Vector2D(x, y)


class CollisionDetector:
    def __init__(self):
        self.state = RedBlackTree()

    def handle_new_frame(self, frame):
        motions = []
        seen = RedBlackTree()
        for aircraft in frame:
            old_position = self.state.put(aircraft.callsign, aircraft.position)
            new_position = aircraft.position
            seen.put(aircraft.callsign, True)
            if old_position is None:
                # A newcomer has not moved yet.
                old_position = new_position
            motions.append(Motion(aircraft.callsign, old_position, new_position))

        # Forget the aircraft this frame does not have.
        gone = []
        self.state.for_each(lambda key, value: gone.append(key) if seen.get(key) is None else None)
        if gone:
            kept = RedBlackTree()
            self.state.for_each(lambda key, value: kept.put(key, value) if seen.get(key) else None)
            self.state = kept

        collisions = []
        for reduced in self.reduce_collision_set(motions):
            for i in range(len(reduced)):
                motion1 = reduced[i]
                for j in range(i + 1, len(reduced)):
                    motion2 = reduced[j]
                    collision = motion1.find_intersection(motion2)
                    if collision is not None:
                        collisions.append(Collision(motion1.callsign, motion2.callsign, collision))
        return collisions

    def reduce_collision_set(self, motions):
        """The motions of each voxel that more than one motion crosses."""
        voxel_map = RedBlackTree()
        for motion in motions:
            self.draw_motion_on_voxel_map(voxel_map, motion)
        result = []
        voxel_map.for_each(lambda key, value: result.append(value) if len(value) > 1 else None)
        return result

    def draw_motion_on_voxel_map(self, voxel_map, motion):
        seen = RedBlackTree()
        self.recurse(voxel_map, seen, voxel_hash(motion.pos_one), motion)

    def recurse(self, voxel_map, seen, next_voxel, motion):
        """Adds motion to next_voxel and, spreading out, to every voxel
        around it that the motion crosses."""
        if not is_in_voxel(next_voxel, motion):
            return
        if seen.put(next_voxel, True) is not None:
            return
        motions = voxel_map.get(next_voxel)
        if motions is None:
            motions = []
            voxel_map.put(next_voxel, motions)
        motions.append(motion)
        left = next_voxel.minus(HORIZONTAL)
        right = next_voxel.plus(HORIZONTAL)
        self.recurse(voxel_map, seen, left, motion)
        self.recurse(voxel_map, seen, right, motion)
        self.recurse(voxel_map, seen, next_voxel.minus(VERTICAL), motion)
        self.recurse(voxel_map, seen, next_voxel.plus(VERTICAL), motion)
        self.recurse(voxel_map, seen, left.minus(VERTICAL), motion)
        self.recurse(voxel_map, seen, left.plus(VERTICAL), motion)
        self.recurse(voxel_map, seen, right.minus(VERTICAL), motion)
        self.recurse(voxel_map, seen, right.plus(VERTICAL), motion)


class Simulator:
    """Pairs of aircraft flying side by side along x, one of each pair
    weaving on a cosine and the other on a sine, so that they cross."""

    def __init__(self, num_aircraft):
        self.aircraft = [CallSign(i) for i in range(num_aircraft)]

    def simulate(self, time):
        frame = []
        for i in range(0, len(self.aircraft), 2):
            frame.append(Aircraft(self.aircraft[i],
                                  Vector3D(time, math.cos(time) * 2.0 + i * 3.0, 10.0)))
            frame.append(Aircraft(self.aircraft[i + 1],
                                  Vector3D(time, math.sin(time) * 2.0 + i * 3.0, 10.0)))
        return frame


def benchmark():
    """The collisions found over all frames."""
    simulator = Simulator(NUM_AIRCRAFT)
    detector = CollisionDetector()
    total = 0
    for i in range(NUM_FRAMES):
        time = i / 10.0
        total += len(detector.handle_new_frame(simulator.simulate(time)))
    return total


def main():
    result = 0
    for _ in range(ITERATIONS):
        result = benchmark()
        if result != EXPECTED:
            break
    return result


result = main()
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
