-- Lua twin of awfy_deltablue.py.
local SIZE, ITERATIONS = 200, 220
local EXPECTED_MARKS, EXPECTED_PROJ_MARKS, EXPECTED_TOTAL = 204, 410, 498530

local function class(parent)
  local c = {}
  c.__index = c
  if parent then setmetatable(c, {__index = parent}) end
  return c
end

local Strength = class()
function Strength.new(value, name) return setmetatable({value = value, name = name}, Strength) end
function Strength:stronger(other) return self.value < other.value end
function Strength:weaker(other) return self.value > other.value end
function Strength:strongest(other) if self:stronger(other) then return self end return other end
function Strength:weakest(other) if self:weaker(other) then return self end return other end

local REQUIRED = Strength.new(0, "required")
local STRONG_PREFERRED = Strength.new(1, "strongPreferred")
local PREFERRED = Strength.new(2, "preferred")
local STRONG_DEFAULT = Strength.new(3, "strongDefault")
local NORMAL = Strength.new(4, "normal")
local WEAK_DEFAULT = Strength.new(5, "weakDefault")
local WEAKEST = Strength.new(6, "weakest")
local RETRY_STRENGTHS = {REQUIRED, STRONG_PREFERRED, PREFERRED, STRONG_DEFAULT, NORMAL, WEAK_DEFAULT}

local NONE, FORWARD, BACKWARD = 0, 1, 2

local Variable = class()
function Variable.new(value)
  return setmetatable({value = value or 0, constraints = {}, determined_by = nil,
                       walk_strength = WEAKEST, stay = true, mark = 0}, Variable)
end
function Variable:add_constraint(c) local cs = self.constraints; cs[#cs + 1] = c end
function Variable:remove_constraint(c)
  local cs = self.constraints
  for k = 1, #cs do
    if cs[k] == c then table.remove(cs, k); break end
  end
  if self.determined_by == c then self.determined_by = nil end
end

local Constraint = class()
function Constraint:is_input() return false end
function Constraint:add_constraint(planner)
  self:add_to_graph()
  planner:incremental_add(self)
end
function Constraint:destroy_constraint(planner)
  if self:is_satisfied() then planner:incremental_remove(self) else self:remove_from_graph() end
end
function Constraint:satisfy(mark, planner)
  self:choose_method(mark)
  if not self:is_satisfied() then
    if self.strength == REQUIRED then error("Could not satisfy a required constraint") end
    return nil
  end
  self:mark_inputs(mark)
  local out = self:output()
  local overridden = out.determined_by
  if overridden ~= nil then overridden:mark_unsatisfied() end
  out.determined_by = self
  if not planner:add_propagate(self, mark) then error("Cycle encountered") end
  out.mark = mark
  return overridden
end

local UnaryConstraint = class(Constraint)
function UnaryConstraint.init(self, v, strength, planner)
  self.strength = strength
  self.my_output = v
  self.satisfied = false
  self:add_constraint(planner)
  return self
end
function UnaryConstraint:add_to_graph()
  self.my_output:add_constraint(self)
  self.satisfied = false
end
function UnaryConstraint:remove_from_graph()
  if self.my_output ~= nil then self.my_output:remove_constraint(self) end
  self.satisfied = false
end
function UnaryConstraint:choose_method(mark)
  local out = self.my_output
  self.satisfied = out.mark ~= mark and self.strength:stronger(out.walk_strength)
end
function UnaryConstraint:is_satisfied() return self.satisfied end
function UnaryConstraint:mark_inputs(mark) end
function UnaryConstraint:output() return self.my_output end
function UnaryConstraint:recalculate()
  local out = self.my_output
  out.walk_strength = self.strength
  out.stay = not self:is_input()
  if out.stay then self:execute() end
end
function UnaryConstraint:mark_unsatisfied() self.satisfied = false end
function UnaryConstraint:inputs_known(mark) return true end

local StayConstraint = class(UnaryConstraint)
function StayConstraint.new(v, strength, planner)
  return UnaryConstraint.init(setmetatable({}, StayConstraint), v, strength, planner)
end
function StayConstraint:execute() end

local EditConstraint = class(UnaryConstraint)
function EditConstraint.new(v, strength, planner)
  return UnaryConstraint.init(setmetatable({}, EditConstraint), v, strength, planner)
end
function EditConstraint:is_input() return true end
function EditConstraint:execute() end

local BinaryConstraint = class(Constraint)
function BinaryConstraint.init(self, v1, v2, strength)
  self.strength = strength
  self.v1 = v1
  self.v2 = v2
  self.direction = NONE
  return self
end
function BinaryConstraint:choose_method(mark)
  local v1, v2 = self.v1, self.v2
  if v1.mark == mark then
    if v2.mark ~= mark and self.strength:stronger(v2.walk_strength) then
      self.direction = FORWARD
    else
      self.direction = NONE
    end
  elseif v2.mark == mark then
    if v1.mark ~= mark and self.strength:stronger(v1.walk_strength) then
      self.direction = BACKWARD
    else
      self.direction = NONE
    end
  elseif v1.walk_strength:weaker(v2.walk_strength) then
    if self.strength:stronger(v1.walk_strength) then
      self.direction = BACKWARD
    else
      self.direction = NONE
    end
  elseif self.strength:stronger(v2.walk_strength) then
    self.direction = FORWARD
  else
    self.direction = BACKWARD
  end
end
function BinaryConstraint:add_to_graph()
  self.v1:add_constraint(self)
  self.v2:add_constraint(self)
  self.direction = NONE
end
function BinaryConstraint:remove_from_graph()
  if self.v1 ~= nil then self.v1:remove_constraint(self) end
  if self.v2 ~= nil then self.v2:remove_constraint(self) end
  self.direction = NONE
end
function BinaryConstraint:is_satisfied() return self.direction ~= NONE end
function BinaryConstraint:mark_inputs(mark) self:input().mark = mark end
function BinaryConstraint:input()
  if self.direction == FORWARD then return self.v1 end
  return self.v2
end
function BinaryConstraint:output()
  if self.direction == FORWARD then return self.v2 end
  return self.v1
end
function BinaryConstraint:recalculate()
  local ihn, out = self:input(), self:output()
  out.walk_strength = self.strength:weakest(ihn.walk_strength)
  out.stay = ihn.stay
  if out.stay then self:execute() end
end
function BinaryConstraint:mark_unsatisfied() self.direction = NONE end
function BinaryConstraint:inputs_known(mark)
  local i = self:input()
  return i.mark == mark or i.stay or i.determined_by == nil
end

local EqualityConstraint = class(BinaryConstraint)
function EqualityConstraint.new(v1, v2, strength, planner)
  local c = BinaryConstraint.init(setmetatable({}, EqualityConstraint), v1, v2, strength)
  c:add_constraint(planner)
  return c
end
function EqualityConstraint:execute() self:output().value = self:input().value end

local ScaleConstraint = class(BinaryConstraint)
function ScaleConstraint.new(src, scale, offset, dest, strength, planner)
  local c = BinaryConstraint.init(setmetatable({}, ScaleConstraint), src, dest, strength)
  c.scale = scale
  c.offset = offset
  c:add_constraint(planner)
  return c
end
function ScaleConstraint:add_to_graph()
  BinaryConstraint.add_to_graph(self)
  self.scale:add_constraint(self)
  self.offset:add_constraint(self)
end
function ScaleConstraint:remove_from_graph()
  BinaryConstraint.remove_from_graph(self)
  if self.scale ~= nil then self.scale:remove_constraint(self) end
  if self.offset ~= nil then self.offset:remove_constraint(self) end
end
function ScaleConstraint:mark_inputs(mark)
  BinaryConstraint.mark_inputs(self, mark)
  self.scale.mark = mark
  self.offset.mark = mark
end
function ScaleConstraint:execute()
  if self.direction == FORWARD then
    self.v2.value = self.v1.value * self.scale.value + self.offset.value
  else
    self.v1.value = (self.v2.value - self.offset.value) // self.scale.value
  end
end
function ScaleConstraint:recalculate()
  local ihn, out = self:input(), self:output()
  out.walk_strength = self.strength:weakest(ihn.walk_strength)
  out.stay = ihn.stay and self.scale.stay and self.offset.stay
  if out.stay then self:execute() end
end

local Plan = class()
function Plan.new() return setmetatable({constraints = {}}, Plan) end
function Plan:add(c) local cs = self.constraints; cs[#cs + 1] = c end
function Plan:execute()
  local cs = self.constraints
  for k = 1, #cs do cs[k]:execute() end
end

local Planner = class()
function Planner.new() return setmetatable({current_mark = 0}, Planner) end
function Planner:new_mark()
  self.current_mark = self.current_mark + 1
  return self.current_mark
end
function Planner:incremental_add(c)
  local mark = self:new_mark()
  local overridden = c:satisfy(mark, self)
  while overridden ~= nil do overridden = overridden:satisfy(mark, self) end
end
function Planner:incremental_remove(c)
  local out = c:output()
  c:mark_unsatisfied()
  c:remove_from_graph()
  local unsatisfied = self:remove_propagate_from(out)
  for s = 1, #RETRY_STRENGTHS do
    local strength = RETRY_STRENGTHS[s]
    for k = 1, #unsatisfied do
      local u = unsatisfied[k]
      if u.strength == strength then self:incremental_add(u) end
    end
  end
end
function Planner:add_propagate(c, mark)
  local todo = {c}
  local i = 1
  while i <= #todo do
    local d = todo[i]
    i = i + 1
    if d:output().mark == mark then
      self:incremental_remove(c)
      return false
    end
    d:recalculate()
    self:add_constraints_consuming_to(d:output(), todo)
  end
  return true
end
function Planner:remove_propagate_from(out)
  out.determined_by = nil
  out.walk_strength = WEAKEST
  out.stay = true
  local unsatisfied = {}
  local todo = {out}
  local i = 1
  while i <= #todo do
    local v = todo[i]
    i = i + 1
    local cs = v.constraints
    for k = 1, #cs do
      local c = cs[k]
      if not c:is_satisfied() then unsatisfied[#unsatisfied + 1] = c end
    end
    local determining = v.determined_by
    for k = 1, #cs do
      local c = cs[k]
      if c ~= determining and c:is_satisfied() then
        c:recalculate()
        todo[#todo + 1] = c:output()
      end
    end
  end
  return unsatisfied
end
function Planner:add_constraints_consuming_to(v, coll)
  local determining = v.determined_by
  local cs = v.constraints
  for k = 1, #cs do
    local c = cs[k]
    if c ~= determining and c:is_satisfied() then coll[#coll + 1] = c end
  end
end
function Planner:make_plan(sources)
  local mark = self:new_mark()
  local plan = Plan.new()
  local todo = sources
  local i = 1
  while i <= #todo do
    local c = todo[i]
    i = i + 1
    local out = c:output()
    if out.mark ~= mark and c:inputs_known(mark) then
      plan:add(c)
      out.mark = mark
      self:add_constraints_consuming_to(out, todo)
    end
  end
  return plan
end
function Planner:extract_plan_from_constraints(constraints)
  local sources = {}
  for k = 1, #constraints do
    local c = constraints[k]
    if c:is_input() and c:is_satisfied() then sources[#sources + 1] = c end
  end
  return self:make_plan(sources)
end
function Planner:change(v, new_value)
  local edit = EditConstraint.new(v, PREFERRED, self)
  local plan = self:extract_plan_from_constraints({edit})
  for _ = 1, 10 do
    v.value = new_value
    plan:execute()
  end
  edit:destroy_constraint(self)
end

local function chain_test(n)
  local planner = Planner.new()
  local prev, first, last = nil, nil, nil
  for i = 0, n do
    local v = Variable.new()
    if prev ~= nil then EqualityConstraint.new(prev, v, REQUIRED, planner) end
    if i == 0 then first = v end
    if i == n then last = v end
    prev = v
  end
  StayConstraint.new(last, STRONG_DEFAULT, planner)
  local edit = EditConstraint.new(first, PREFERRED, planner)
  local plan = planner:extract_plan_from_constraints({edit})
  for i = 0, 99 do
    first.value = i
    plan:execute()
    if last.value ~= i then error("Chain test failed") end
  end
  edit:destroy_constraint(planner)
  return planner.current_mark
end

local function projection_test(n)
  local planner = Planner.new()
  local scale = Variable.new(10)
  local offset = Variable.new(1000)
  local src, dst = nil, nil
  local dests = {}
  for i = 0, n - 1 do
    src = Variable.new(i)
    dst = Variable.new(i)
    dests[#dests + 1] = dst
    StayConstraint.new(src, NORMAL, planner)
    ScaleConstraint.new(src, scale, offset, dst, REQUIRED, planner)
  end
  planner:change(src, 17)
  if dst.value ~= 1170 then error("Projection test 1 failed") end
  planner:change(dst, 1050)
  if src.value ~= 5 then error("Projection test 2 failed") end
  planner:change(scale, 5)
  for i = 0, n - 2 do
    if dests[i + 1].value ~= i * 5 + 1000 then error("Projection test 3 failed") end
  end
  planner:change(offset, 2000)
  for i = 0, n - 2 do
    if dests[i + 1].value ~= i * 5 + 2000 then error("Projection test 4 failed") end
  end
  local total = 0
  for k = 1, #dests do total = total + dests[k].value end
  return planner.current_mark, total
end

local marks, proj_marks, total = 0, 0, 0
for _ = 1, ITERATIONS do
  marks = chain_test(SIZE)
  proj_marks, total = projection_test(SIZE)
  if marks ~= EXPECTED_MARKS or proj_marks ~= EXPECTED_PROJ_MARKS or total ~= EXPECTED_TOTAL then break end
end
io.write("checksum ", tostring(marks), " ", tostring(proj_marks), " ", tostring(total), "\n")
if marks ~= EXPECTED_MARKS or proj_marks ~= EXPECTED_PROJ_MARKS or total ~= EXPECTED_TOTAL then
  print("FAIL: expected", EXPECTED_MARKS, EXPECTED_PROJ_MARKS, EXPECTED_TOTAL)
  os.exit(1)
end
