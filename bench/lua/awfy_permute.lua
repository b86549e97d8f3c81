-- Lua twin of awfy_permute.py.
local EXPECTED, ITERATIONS = 8660, 750

local Permute = {}
Permute.__index = Permute
function Permute.new() return setmetatable({count = 0, v = nil}, Permute) end
function Permute:run()
  self.count = 0
  self.v = {0, 0, 0, 0, 0, 0}
  self:permute(6)
  return self.count
end
function Permute:permute(n)
  self.count = self.count + 1
  if n ~= 0 then
    local n1 = n - 1
    self:permute(n1)
    for i = n1, 0, -1 do
      self:swap(n1, i)
      self:permute(n1)
      self:swap(n1, i)
    end
  end
end
function Permute:swap(i, j)
  local v = self.v
  local tmp = v[i + 1]
  v[i + 1] = v[j + 1]
  v[j + 1] = tmp
end

local result = 0
for _ = 1, ITERATIONS do
  result = Permute.new():run()
  if result ~= EXPECTED then break end
end
io.write("checksum ", tostring(result), "\n")
if result ~= EXPECTED then print("FAIL: expected", EXPECTED); os.exit(1) end
