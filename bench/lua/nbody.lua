-- Lua twin of nbody.py.
local REPEAT = 60
local EXPECTED_E0, EXPECTED_E1, EXPECTED_PX = -0.000545658459, -0.000545591498, 0.0
local E0_TOLERANCE, E1_TOLERANCE, PX_TOLERANCE = 1e-4, 2e-2, 1e-6

local function body(x, y, z, vx, vy, vz, mass)
  return {x = x, y = y, z = z, vx = vx, vy = vy, vz = vz, mass = mass}
end

local function make_system()
  local bodies = {body(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0)}
  local radii = {1.0, 1.6, 2.5, 3.9}
  local masses = {0.0003, 0.0009, 0.0006, 0.00025}
  local dirs = {{1.0, 0.0}, {0.0, 1.0}, {-0.6, -0.8}, {0.8, -0.6}}
  for i = 0, 3 do
    local r = radii[i + 1]
    local cx, cy = dirs[i + 1][1], dirs[i + 1][2]
    local speed = (1.0 / r) ^ 0.5 * (1.0 + 0.03 * i)
    bodies[#bodies + 1] = body(cx * r, cy * r, 0.01 * i,
                               -cy * speed, cx * speed, 0.002 * (i - 1), masses[i + 1])
  end
  local px, py, pz = 0.0, 0.0, 0.0
  for _, b in ipairs(bodies) do
    px = px + b.vx * b.mass
    py = py + b.vy * b.mass
    pz = pz + b.vz * b.mass
  end
  local star = bodies[1]
  star.vx = -px / star.mass
  star.vy = -py / star.mass
  star.vz = -pz / star.mass
  return bodies
end

local function energy(bodies)
  local e = 0.0
  local n = #bodies
  for i = 1, n do
    local a = bodies[i]
    e = e + 0.5 * a.mass * (a.vx * a.vx + a.vy * a.vy + a.vz * a.vz)
    for j = i + 1, n do
      local b = bodies[j]
      local dx, dy, dz = a.x - b.x, a.y - b.y, a.z - b.z
      e = e - a.mass * b.mass / (dx * dx + dy * dy + dz * dz) ^ 0.5
    end
  end
  return e
end

local function advance(bodies, dt, steps)
  local n = #bodies
  local pairs_ = {}
  for i = 1, n do
    for j = i + 1, n do pairs_[#pairs_ + 1] = {bodies[i], bodies[j]} end
  end
  for _ = 1, steps do
    for k = 1, #pairs_ do
      local a, b = pairs_[k][1], pairs_[k][2]
      local dx, dy, dz = a.x - b.x, a.y - b.y, a.z - b.z
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * d2 ^ 0.5)
      local bm = b.mass * mag
      local am = a.mass * mag
      a.vx = a.vx - dx * bm
      a.vy = a.vy - dy * bm
      a.vz = a.vz - dz * bm
      b.vx = b.vx + dx * am
      b.vy = b.vy + dy * am
      b.vz = b.vz + dz * am
    end
    for k = 1, n do
      local b = bodies[k]
      b.x = b.x + dt * b.vx
      b.y = b.y + dt * b.vy
      b.z = b.z + dt * b.vz
    end
  end
end

local function simulate()
  local bodies = make_system()
  local e0 = energy(bodies)
  advance(bodies, 0.01, 6000)
  local e1 = energy(bodies)
  local px = 0.0
  for _, b in ipairs(bodies) do px = px + b.vx * b.mass end
  return e0, e1, px
end

local e0, e1, px = simulate()
for _ = 1, REPEAT - 1 do
  local a, b, c = simulate()
  if a ~= e0 or b ~= e1 or c ~= px then print("FAIL: repeated runs differ"); os.exit(1) end
end
io.write("checksum ", string.format("%.3g", e0), "\n")
local function close(got, want, tol) return math.abs(got - want) <= tol end
if not (close(e0, EXPECTED_E0, E0_TOLERANCE * math.abs(EXPECTED_E0))
        and close(e1, EXPECTED_E1, E1_TOLERANCE * math.abs(EXPECTED_E0))
        and close(px, EXPECTED_PX, PX_TOLERANCE)) then
  print("FAIL: got", e0, e1, px)
  os.exit(1)
end
