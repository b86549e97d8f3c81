-- Lua twin of awfy_cd.py.
local NUM_AIRCRAFT, NUM_FRAMES, ITERATIONS, EXPECTED = 100, 200, 2, 4305
local MIN_X, MIN_Y, MAX_X, MAX_Y, MIN_Z, MAX_Z = 0.0, 0.0, 1000.0, 1000.0, 0.0, 10.0
local PROXIMITY_RADIUS = 1.0
local GOOD_VOXEL_SIZE = PROXIMITY_RADIUS * 2.0
local sqrt = math.sqrt

local function class()
  local c = {}
  c.__index = c
  return c
end

local function compare_numbers(a, b)
  if a == b then return 0 end
  if a < b then return -1 end
  return 1
end

local Vector2D = class()
function Vector2D.new(x, y) return setmetatable({x = x, y = y}, Vector2D) end
function Vector2D:plus(o) return Vector2D.new(self.x + o.x, self.y + o.y) end
function Vector2D:minus(o) return Vector2D.new(self.x - o.x, self.y - o.y) end
function Vector2D:compare_to(o)
  local result = compare_numbers(self.x, o.x)
  if result ~= 0 then return result end
  return compare_numbers(self.y, o.y)
end

local Vector3D = class()
function Vector3D.new(x, y, z) return setmetatable({x = x, y = y, z = z}, Vector3D) end
function Vector3D:plus(o) return Vector3D.new(self.x + o.x, self.y + o.y, self.z + o.z) end
function Vector3D:minus(o) return Vector3D.new(self.x - o.x, self.y - o.y, self.z - o.z) end
function Vector3D:dot(o) return self.x * o.x + self.y * o.y + self.z * o.z end
function Vector3D:squared_magnitude() return self:dot(self) end
function Vector3D:magnitude() return sqrt(self:squared_magnitude()) end
function Vector3D:times(a) return Vector3D.new(self.x * a, self.y * a, self.z * a) end

local CallSign = class()
function CallSign.new(v) return setmetatable({value = v}, CallSign) end
function CallSign:compare_to(o) return compare_numbers(self.value, o.value) end

local RED, BLACK = 0, 1

local RedBlackTree = class()
function RedBlackTree.new() return setmetatable({root = nil}, RedBlackTree) end
function RedBlackTree:find_node(key)
  local current = self.root
  while current ~= nil do
    local c = key:compare_to(current.key)
    if c == 0 then return current end
    if c < 0 then current = current.left else current = current.right end
  end
  return nil
end
function RedBlackTree:get(key)
  local node = self:find_node(key)
  if node == nil then return nil end
  return node.value
end
function RedBlackTree:put(key, value)
  local parent, current, c = nil, self.root, 0
  while current ~= nil do
    c = key:compare_to(current.key)
    if c == 0 then
      local old = current.value
      current.value = value
      return old
    end
    parent = current
    if c < 0 then current = current.left else current = current.right end
  end
  local x = {key = key, value = value, left = nil, right = nil, parent = parent, color = RED}
  if parent == nil then
    self.root = x
  elseif c < 0 then
    parent.left = x
  else
    parent.right = x
  end
  self:rebalance_after_insert(x)
  return nil
end
function RedBlackTree:rebalance_after_insert(x)
  while x ~= self.root and x.parent.color == RED do
    local parent = x.parent
    local grand = parent.parent
    if parent == grand.left then
      local uncle = grand.right
      if uncle ~= nil and uncle.color == RED then
        parent.color = BLACK
        uncle.color = BLACK
        grand.color = RED
        x = grand
      else
        if x == parent.right then
          x = parent
          self:rotate_left(x)
          parent = x.parent
        end
        parent.color = BLACK
        grand.color = RED
        self:rotate_right(grand)
      end
    else
      local uncle = grand.left
      if uncle ~= nil and uncle.color == RED then
        parent.color = BLACK
        uncle.color = BLACK
        grand.color = RED
        x = grand
      else
        if x == parent.left then
          x = parent
          self:rotate_right(x)
          parent = x.parent
        end
        parent.color = BLACK
        grand.color = RED
        self:rotate_left(grand)
      end
    end
  end
  self.root.color = BLACK
end
function RedBlackTree:rotate_left(x)
  local y = x.right
  x.right = y.left
  if y.left ~= nil then y.left.parent = x end
  y.parent = x.parent
  if x.parent == nil then
    self.root = y
  elseif x == x.parent.left then
    x.parent.left = y
  else
    x.parent.right = y
  end
  y.left = x
  x.parent = y
end
function RedBlackTree:rotate_right(x)
  local y = x.left
  x.left = y.right
  if y.right ~= nil then y.right.parent = x end
  y.parent = x.parent
  if x.parent == nil then
    self.root = y
  elseif x == x.parent.right then
    x.parent.right = y
  else
    x.parent.left = y
  end
  y.right = x
  x.parent = y
end
function RedBlackTree:for_each(fn)
  local stack = {}
  local current = self.root
  while #stack > 0 or current ~= nil do
    while current ~= nil do
      stack[#stack + 1] = current
      current = current.left
    end
    current = stack[#stack]
    stack[#stack] = nil
    fn(current.key, current.value)
    current = current.right
  end
end

local Motion = class()
function Motion.new(callsign, pos_one, pos_two)
  return setmetatable({callsign = callsign, pos_one = pos_one, pos_two = pos_two}, Motion)
end
function Motion:delta() return self.pos_two:minus(self.pos_one) end
function Motion:find_intersection(other)
  local init1, init2 = self.pos_one, other.pos_one
  local vec1, vec2 = self:delta(), other:delta()
  local radius = PROXIMITY_RADIUS
  local a = vec2:minus(vec1):squared_magnitude()
  if a ~= 0.0 then
    local b = 2.0 * init1:minus(init2):dot(vec1:minus(vec2))
    local c = -radius * radius + init2:minus(init1):squared_magnitude()
    local discr = b * b - 4.0 * a * c
    if discr < 0.0 then return nil end
    local v1 = (-b - sqrt(discr)) / (2.0 * a)
    local v2 = (-b + sqrt(discr)) / (2.0 * a)
    if v1 <= v2 and ((v1 <= 1.0 and 1.0 <= v2) or (v1 <= 0.0 and 0.0 <= v2)
                     or (0.0 <= v1 and v2 <= 1.0)) then
      local v = v1 <= 0.0 and 0.0 or v1
      local result1 = init1:plus(vec1:times(v))
      local result2 = init2:plus(vec2:times(v))
      local result = result1:plus(result2):times(0.5)
      if MIN_X <= result.x and result.x <= MAX_X and MIN_Y <= result.y and result.y <= MAX_Y
          and MIN_Z <= result.z and result.z <= MAX_Z then
        return result
      end
    end
    return nil
  end
  if init2:minus(init1):magnitude() <= radius then return init1:plus(init2):times(0.5) end
  return nil
end

local HORIZONTAL = Vector2D.new(GOOD_VOXEL_SIZE, 0.0)
local VERTICAL = Vector2D.new(0.0, GOOD_VOXEL_SIZE)

local function in_range(v_corner, start, speed)
  local r = PROXIMITY_RADIUS / 2.0
  if speed == 0.0 then
    return v_corner <= start + r and start - r <= v_corner + GOOD_VOXEL_SIZE, 0.0, 0.0
  end
  local t1 = (v_corner - r - start) / speed
  local t2 = (v_corner + GOOD_VOXEL_SIZE + r - start) / speed
  if speed < 0.0 then t1, t2 = t2, t1 end
  return ((t1 <= 1.0 and 1.0 <= t2) or (t1 <= 0.0 and 0.0 <= t2) or (0.0 <= t1 and t2 <= 1.0)), t1, t2
end

local function is_in_voxel(voxel, motion)
  if voxel.x > MAX_X or voxel.x < MIN_X or voxel.y > MAX_Y or voxel.y < MIN_Y then return false end
  local init, fin = motion.pos_one, motion.pos_two
  local xv, yv = fin.x - init.x, fin.y - init.y
  local in_x, low_x, high_x = in_range(voxel.x, init.x, xv)
  if not in_x then return false end
  local in_y, low_y, high_y = in_range(voxel.y, init.y, yv)
  if not in_y then return false end
  return xv == 0.0 or yv == 0.0 or (low_y <= high_x and high_x <= high_y)
    or (low_y <= low_x and low_x <= high_y) or (low_x <= low_y and high_y <= high_x)
end

local function truncate(q)
  if q >= 0 then return math.floor(q) end
  return math.ceil(q)
end

local function voxel_hash(position)
  local x = GOOD_VOXEL_SIZE * truncate(position.x / GOOD_VOXEL_SIZE)
  local y = GOOD_VOXEL_SIZE * truncate(position.y / GOOD_VOXEL_SIZE)
  if position.x < 0 then x = x - GOOD_VOXEL_SIZE end
  if position.y < 0 then y = y - GOOD_VOXEL_SIZE end
  return Vector2D.new(x, y)
end

local function recurse(voxel_map, seen, next_voxel, motion)
  if not is_in_voxel(next_voxel, motion) then return end
  if seen:put(next_voxel, true) ~= nil then return end
  local motions = voxel_map:get(next_voxel)
  if motions == nil then
    motions = {}
    voxel_map:put(next_voxel, motions)
  end
  motions[#motions + 1] = motion
  local left, right = next_voxel:minus(HORIZONTAL), next_voxel:plus(HORIZONTAL)
  recurse(voxel_map, seen, left, motion)
  recurse(voxel_map, seen, right, motion)
  recurse(voxel_map, seen, next_voxel:minus(VERTICAL), motion)
  recurse(voxel_map, seen, next_voxel:plus(VERTICAL), motion)
  recurse(voxel_map, seen, left:minus(VERTICAL), motion)
  recurse(voxel_map, seen, left:plus(VERTICAL), motion)
  recurse(voxel_map, seen, right:minus(VERTICAL), motion)
  recurse(voxel_map, seen, right:plus(VERTICAL), motion)
end

local function reduce_collision_set(motions)
  local voxel_map = RedBlackTree.new()
  for k = 1, #motions do
    recurse(voxel_map, RedBlackTree.new(), voxel_hash(motions[k].pos_one), motions[k])
  end
  local result = {}
  voxel_map:for_each(function(_, value) if #value > 1 then result[#result + 1] = value end end)
  return result
end

local CollisionDetector = class()
function CollisionDetector.new() return setmetatable({state = RedBlackTree.new()}, CollisionDetector) end
function CollisionDetector:handle_new_frame(frame)
  local motions = {}
  local seen = RedBlackTree.new()
  for k = 1, #frame do
    local aircraft = frame[k]
    local old_position = self.state:put(aircraft.callsign, aircraft.position)
    local new_position = aircraft.position
    seen:put(aircraft.callsign, true)
    if old_position == nil then old_position = new_position end
    motions[#motions + 1] = Motion.new(aircraft.callsign, old_position, new_position)
  end
  local gone = {}
  self.state:for_each(function(key, _) if seen:get(key) == nil then gone[#gone + 1] = key end end)
  if #gone > 0 then
    local kept = RedBlackTree.new()
    self.state:for_each(function(key, value) if seen:get(key) then kept:put(key, value) end end)
    self.state = kept
  end
  local collisions = {}
  for _, reduced in ipairs(reduce_collision_set(motions)) do
    for i = 1, #reduced do
      local motion1 = reduced[i]
      for j = i + 1, #reduced do
        local motion2 = reduced[j]
        local collision = motion1:find_intersection(motion2)
        if collision ~= nil then
          collisions[#collisions + 1] = {aircraft_a = motion1.callsign, aircraft_b = motion2.callsign,
                                         position = collision}
        end
      end
    end
  end
  return collisions
end

local function simulate(aircraft, time)
  local frame = {}
  for i = 0, #aircraft - 1, 2 do
    frame[#frame + 1] = {callsign = aircraft[i + 1],
                         position = Vector3D.new(time, math.cos(time) * 2.0 + i * 3.0, 10.0)}
    frame[#frame + 1] = {callsign = aircraft[i + 2],
                         position = Vector3D.new(time, math.sin(time) * 2.0 + i * 3.0, 10.0)}
  end
  return frame
end

local function benchmark()
  local aircraft = {}
  for i = 0, NUM_AIRCRAFT - 1 do aircraft[i + 1] = CallSign.new(i) end
  local detector = CollisionDetector.new()
  local total = 0
  for i = 0, NUM_FRAMES - 1 do
    total = total + #detector:handle_new_frame(simulate(aircraft, i / 10.0))
  end
  return total
end

local result = 0
for _ = 1, ITERATIONS do
  result = benchmark()
  if result ~= EXPECTED then break end
end
io.write("checksum ", tostring(result), "\n")
if result ~= EXPECTED then print("FAIL: expected", EXPECTED); os.exit(1) end
