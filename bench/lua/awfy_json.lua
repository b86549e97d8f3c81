-- Lua twin of awfy_json.py.
local ITERATIONS = 1400
local EXPECTED = {42, 65, 87, 76, 30, 584, 276, 11, 6, 5, 2, 1, 4, 9}

-- The document is awfy_json.py's own TEXT, read from that file (in the
-- folder above this one) so that both parse the same bytes.
local function document()
  local dir = (arg and arg[0] or ""):match("^(.*)[/\\]") or "."
  local f = assert(io.open(dir .. "/../awfy_json.py", "rb"))
  local source = f:read("a")
  f:close()
  return assert(source:match("\nTEXT = r'''(.-)'''\n"), "no TEXT in awfy_json.py")
end
local TEXT = document()

local BAD_TEXTS = {'{"a": [1, 2', '[1, 2,]', '{"a" 1}', '"\\x"', '-', '[tru]', '{"a": 1} 2'}

local function class(parent)
  local c = {}
  c.__index = c
  if parent then setmetatable(c, {__index = parent}) end
  return c
end

local JsonValue = class()
function JsonValue:is_object() return false end
function JsonValue:is_array() return false end
function JsonValue:is_string() return false end
function JsonValue:is_number() return false end

local JsonObject = class(JsonValue)
function JsonObject.new() return setmetatable({names = {}, values = {}, table = {}}, JsonObject) end
function JsonObject:add(name, value)
  local n = #self.names + 1
  self.table[name] = n
  self.names[n] = name
  self.values[n] = value
end
function JsonObject:get(name)
  local i = self.table[name]
  if i == nil then return nil end
  return self.values[i]
end
function JsonObject:is_object() return true end

local JsonArray = class(JsonValue)
function JsonArray.new() return setmetatable({values = {}}, JsonArray) end
function JsonArray:add(value) local vs = self.values; vs[#vs + 1] = value end
function JsonArray:is_array() return true end

local JsonString = class(JsonValue)
function JsonString.new(s) return setmetatable({string = s}, JsonString) end
function JsonString:is_string() return true end

local JsonNumber = class(JsonValue)
function JsonNumber.new(s) return setmetatable({string = s}, JsonNumber) end
function JsonNumber:is_number() return true end

local JsonLiteral = class(JsonValue)
function JsonLiteral.new(v) return setmetatable({value = v}, JsonLiteral) end

local NULL, TRUE, FALSE = JsonLiteral.new("null"), JsonLiteral.new("true"), JsonLiteral.new("false")

local function char_set(s)
  local set = {}
  for k = 1, #s do set[s:sub(k, k)] = true end
  return set
end
local DIGITS = char_set("0123456789")
local HEX_DIGITS = char_set("0123456789abcdefABCDEF")
local ESCAPES = {['"'] = '"', ["/"] = "/", ["\\"] = "\\", b = "\b", f = "\f", n = "\n",
                 r = "\r", t = "\t"}

local Parser = class()
function Parser.new(s)
  return setmetatable({input = s, index = -1, line = 1, column = 0, current = nil,
                       capture_buffer = "", capture_start = -1}, Parser)
end
function Parser:parse()
  self:read()
  self:skip_white_space()
  local result = self:read_value()
  self:skip_white_space()
  if self.current ~= nil then error(self:error("Unexpected character")) end
  return result
end
function Parser:read_value()
  local c = self.current
  if c == "n" then return self:read_literal("null", NULL) end
  if c == "t" then return self:read_literal("true", TRUE) end
  if c == "f" then return self:read_literal("false", FALSE) end
  if c == '"' then return self:read_string() end
  if c == "[" then return self:read_array() end
  if c == "{" then return self:read_object() end
  if c == "-" or self:is_digit() then return self:read_number() end
  error(self:expected("value"))
end
function Parser:read_array()
  self:read()
  local array = JsonArray.new()
  self:skip_white_space()
  if self:read_char("]") then return array end
  repeat
    self:skip_white_space()
    array:add(self:read_value())
    self:skip_white_space()
  until not self:read_char(",")
  if not self:read_char("]") then error(self:expected("',' or ']'")) end
  return array
end
function Parser:read_object()
  self:read()
  local obj = JsonObject.new()
  self:skip_white_space()
  if self:read_char("}") then return obj end
  repeat
    self:skip_white_space()
    local name = self:read_name()
    self:skip_white_space()
    if not self:read_char(":") then error(self:expected("':'")) end
    self:skip_white_space()
    obj:add(name, self:read_value())
    self:skip_white_space()
  until not self:read_char(",")
  if not self:read_char("}") then error(self:expected("',' or '}'")) end
  return obj
end
function Parser:read_name()
  if self.current ~= '"' then error(self:expected("name")) end
  return self:read_string_internal()
end
function Parser:read_literal(word, value)
  for k = 1, #word do
    local ch = word:sub(k, k)
    if not self:read_char(ch) then error(self:expected("'" .. ch .. "'")) end
  end
  return value
end
function Parser:read_string() return JsonString.new(self:read_string_internal()) end
function Parser:read_string_internal()
  self:read()
  self:start_capture()
  while self.current ~= '"' do
    local c = self.current
    if c == "\\" then
      self:pause_capture()
      self:read_escape()
      self:start_capture()
    elseif c == nil or c < " " then
      error(self:expected("valid string character"))
    else
      self:read()
    end
  end
  local s = self:end_capture()
  self:read()
  return s
end
function Parser:read_escape()
  self:read()
  local c = self.current
  if c == "u" then
    local code = 0
    for _ = 1, 4 do
      self:read()
      if not self:is_hex_digit() then error(self:expected("hexadecimal digit")) end
      code = code * 16 + tonumber(self.current, 16)
    end
    self.capture_buffer = self.capture_buffer .. string.char(code)
  elseif c ~= nil and ESCAPES[c] then
    self.capture_buffer = self.capture_buffer .. ESCAPES[c]
  else
    error(self:expected("valid escape sequence"))
  end
  self:read()
end
function Parser:read_number()
  self:start_capture()
  self:read_char("-")
  local first = self.current
  if not self:read_digit() then error(self:expected("digit")) end
  if first ~= "0" then
    while self:read_digit() do end
  end
  self:read_fraction()
  self:read_exponent()
  return JsonNumber.new(self:end_capture())
end
function Parser:read_fraction()
  if not self:read_char(".") then return false end
  if not self:read_digit() then error(self:expected("digit")) end
  while self:read_digit() do end
  return true
end
function Parser:read_exponent()
  if not self:read_char("e") and not self:read_char("E") then return false end
  if not self:read_char("+") then self:read_char("-") end
  if not self:read_digit() then error(self:expected("digit")) end
  while self:read_digit() do end
  return true
end
function Parser:read_char(ch)
  if self.current ~= ch then return false end
  self:read()
  return true
end
function Parser:read_digit()
  if not self:is_digit() then return false end
  self:read()
  return true
end
function Parser:skip_white_space()
  while self:is_white_space() do self:read() end
end
function Parser:read()
  if self.current == "\n" then
    self.line = self.line + 1
    self.column = 0
  end
  self.index = self.index + 1
  self.column = self.column + 1
  if self.index < #self.input then
    self.current = self.input:sub(self.index + 1, self.index + 1)
  else
    self.current = nil
  end
end
function Parser:start_capture() self.capture_start = self.index end
function Parser:pause_capture()
  self.capture_buffer = self.capture_buffer .. self.input:sub(self.capture_start + 1, self.index)
  self.capture_start = -1
end
function Parser:end_capture()
  local captured = self.capture_buffer .. self.input:sub(self.capture_start + 1, self.index)
  self.capture_buffer = ""
  self.capture_start = -1
  return captured
end
function Parser:expected(what)
  if self.current == nil then return self:error("Unexpected end of input") end
  return self:error("Expected " .. what)
end
function Parser:error(message)
  return {message = string.format("%s at %d:%d", message, self.line, self.column - 1),
          offset = self.index}
end
function Parser:is_white_space()
  local c = self.current
  return c == " " or c == "\t" or c == "\n" or c == "\r"
end
function Parser:is_digit()
  local c = self.current
  return c ~= nil and DIGITS[c] == true
end
function Parser:is_hex_digit()
  local c = self.current
  return c ~= nil and HEX_DIGITS[c] == true
end

local function tally(value, counts)
  if value:is_object() then
    counts[1] = counts[1] + 1
    for _, v in ipairs(value.values) do tally(v, counts) end
  elseif value:is_array() then
    counts[2] = counts[2] + 1
    for _, v in ipairs(value.values) do tally(v, counts) end
  elseif value:is_string() then
    counts[3] = counts[3] + 1
    counts[6] = counts[6] + #value.string
  elseif value:is_number() then
    counts[4] = counts[4] + 1
    counts[7] = counts[7] + #value.string
  else
    counts[5] = counts[5] + 1
  end
end

local function main()
  local result
  for _ = 1, ITERATIONS do
    result = Parser.new(TEXT):parse()
    if not result:is_object() or not result:get("operations"):is_array() then return nil end
  end
  local counts = {0, 0, 0, 0, 0, 0, 0}
  tally(result, counts)
  for _, bad in ipairs(BAD_TEXTS) do
    local ok, e = pcall(function() return Parser.new(bad):parse() end)
    if ok or type(e) ~= "table" then return nil end
    counts[#counts + 1] = e.offset
  end
  return counts
end

local result = main()
if result == nil then
  print("FAIL: a document was not parsed as it should be")
  os.exit(1)
end
local parts = {}
for k = 1, #result do parts[k] = tostring(result[k]) end
io.write("checksum ", table.concat(parts, " "), "\n")
local same = #result == #EXPECTED
for k = 1, #EXPECTED do same = same and result[k] == EXPECTED[k] end
if not same then print("FAIL: expected", table.concat(EXPECTED, " ")); os.exit(1) end
