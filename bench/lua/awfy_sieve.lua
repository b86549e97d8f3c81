-- Lua twin of awfy_sieve.py.
local EXPECTED, ITERATIONS = 669, 2400

local function sieve(flags, size)
  local prime_count = 0
  for i = 2, size do
    if flags[i] then
      prime_count = prime_count + 1
      local k = i + i
      while k <= size do
        flags[k] = false
        k = k + i
      end
    end
  end
  return prime_count
end

local result = 0
for _ = 1, ITERATIONS do
  local flags = {}
  for i = 1, 5000 do flags[i] = true end
  result = sieve(flags, 5000)
  if result ~= EXPECTED then break end
end
io.write("checksum ", tostring(result), "\n")
if result ~= EXPECTED then print("FAIL: expected", EXPECTED); os.exit(1) end
