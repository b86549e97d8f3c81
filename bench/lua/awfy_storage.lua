-- Lua twin of awfy_storage.py.
local EXPECTED, ITERATIONS = 1365, 3200

local Random = {}
Random.__index = Random
function Random.new() return setmetatable({seed = 74755}, Random) end
function Random:next()
  self.seed = ((self.seed * 1309) + 13849) & 65535
  return self.seed
end

local count = 0
local function build_tree_depth(depth, random)
  count = count + 1
  if depth == 1 then
    local n = random:next() % 10 + 1
    local t = {}
    for i = 1, n do t[i] = false end
    return t
  end
  local arr = {false, false, false, false}
  for i = 1, 4 do arr[i] = build_tree_depth(depth - 1, random) end
  return arr
end

local function run()
  count = 0
  build_tree_depth(6, Random.new())
  return count
end

local result = 0
for _ = 1, ITERATIONS do
  result = run()
  if result ~= EXPECTED then break end
end
io.write("checksum ", tostring(result), "\n")
if result ~= EXPECTED then print("FAIL: expected", EXPECTED); os.exit(1) end
