-- Lua twin of mandelbrot.py.
local WIDTH, HEIGHT, MAX_ITER = 96, 72, 60
local EXPECTED_ITERS, EXPECTED_SHADE, TOLERANCE = 120455, 3662.167, 0.01
local REPEAT = 18
local sqrt, sin, cos = math.sqrt, math.sin, math.cos

local function escape(cr, ci)
  local zr, zi = 0.0, 0.0
  for n = 0, MAX_ITER - 1 do
    zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
    if sqrt(zr * zr + zi * zi) > 2.0 then return n end
  end
  return MAX_ITER
end

local function render()
  local iters, shade = 0, 0.0
  for y = 0, HEIGHT - 1 do
    local ci = -1.2 + 2.4 * y / HEIGHT
    for x = 0, WIDTH - 1 do
      local cr = -2.1 + 2.8 * x / WIDTH
      local n = escape(cr, ci)
      iters = iters + n
      shade = shade + (0.5 + 0.5 * sin(n * 0.3) * cos(cr))
    end
  end
  return iters, shade
end

local function main()
  local iters, shade = render()
  local same = true
  for _ = 2, 4 do
    local i2, s2 = render()
    if i2 ~= iters or s2 ~= shade then same = false end
  end
  local ok = math.abs(iters - EXPECTED_ITERS) <= TOLERANCE * EXPECTED_ITERS
    and math.abs(shade - EXPECTED_SHADE) <= TOLERANCE * EXPECTED_SHADE and same
  return ok, iters, shade
end

local ok, iters, shade
for _ = 1, REPEAT do
  ok, iters, shade = main()
  if not ok then break end
end
io.write("checksum ", tostring(WIDTH * HEIGHT), "\n")
if not ok then print("FAIL: got", iters, shade); os.exit(1) end
