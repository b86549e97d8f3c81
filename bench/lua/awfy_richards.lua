-- Lua twin of awfy_richards.py.
local ITERATIONS = 36
local EXPECTED_QPKT, EXPECTED_HOLD = 23246, 9297

local IDLER, WORKER, HANDLER_A, HANDLER_B, DEVICE_A, DEVICE_B = 0, 1, 2, 3, 4, 5
local NUM_TYPES = 6
local DEVICE_PACKET_KIND, WORK_PACKET_KIND = 0, 1
local DATA_SIZE = 4

local Packet = {}
Packet.__index = Packet
function Packet.new(link, identity, kind)
  return setmetatable({link = link, identity = identity, kind = kind, datum = 0,
                       data = {0, 0, 0, 0}}, Packet)
end
function Packet:add_to(queue_head)
  self.link = nil
  if queue_head == nil then return self end
  local next_p = queue_head
  local peek = next_p.link
  while peek ~= nil do
    next_p = peek
    peek = next_p.link
  end
  next_p.link = self
  return queue_head
end

local TaskState = {}
TaskState.__index = TaskState
function TaskState.new()
  return setmetatable({packet_pending = true, task_waiting = false, task_holding = false}, TaskState)
end
function TaskState:is_packet_pending() return self.packet_pending end
function TaskState:is_task_holding() return self.task_holding end
function TaskState:is_task_waiting() return self.task_waiting end
function TaskState:set_task_holding(b) self.task_holding = b end
function TaskState:set_packet_pending(b) self.packet_pending = b end
function TaskState:set_task_waiting(b) self.task_waiting = b end
function TaskState:running()
  self.packet_pending = false; self.task_waiting = false; self.task_holding = false
end
function TaskState:packet_pending_state()
  self.packet_pending = true; self.task_waiting = false; self.task_holding = false
end
function TaskState:waiting()
  self.packet_pending = false; self.task_waiting = true; self.task_holding = false
end
function TaskState:waiting_with_packet()
  self.packet_pending = true; self.task_waiting = true; self.task_holding = false
end
function TaskState:running_state() self:running(); return self end
function TaskState:waiting_state() self:waiting(); return self end
function TaskState:waiting_with_packet_state() self:waiting_with_packet(); return self end
function TaskState:is_task_holding_or_waiting()
  return self.task_holding or (not self.packet_pending and self.task_waiting)
end
function TaskState:is_waiting_with_packet()
  return self.packet_pending and self.task_waiting and not self.task_holding
end

local TaskControlBlock = setmetatable({}, {__index = TaskState})
TaskControlBlock.__index = TaskControlBlock
function TaskControlBlock.new(link, identity, priority, initial_work_queue, initial_state, private_data, fn)
  local t = setmetatable(TaskState.new(), TaskControlBlock)
  t.link = link
  t.identity = identity
  t.priority = priority
  t.input = initial_work_queue
  t.packet_pending = initial_state:is_packet_pending()
  t.task_waiting = initial_state:is_task_waiting()
  t.task_holding = initial_state:is_task_holding()
  t.fn = fn
  t.handle = private_data
  return t
end
function TaskControlBlock:add_input_and_check_priority(packet, old_task)
  if self.input == nil then
    self.input = packet
    self.packet_pending = true
    if self.priority > old_task.priority then return self end
  else
    self.input = packet:add_to(self.input)
  end
  return old_task
end
function TaskControlBlock:run_task()
  local message
  if self:is_waiting_with_packet() then
    message = self.input
    self.input = message.link
    if self.input == nil then self:running() else self:packet_pending_state() end
  else
    message = nil
  end
  return self.fn(message, self.handle)
end

local HandlerTaskDataRecord = {}
HandlerTaskDataRecord.__index = HandlerTaskDataRecord
function HandlerTaskDataRecord.new() return setmetatable({work_in = nil, device_in = nil}, HandlerTaskDataRecord) end
function HandlerTaskDataRecord:device_in_add(packet) self.device_in = packet:add_to(self.device_in) end
function HandlerTaskDataRecord:work_in_add(packet) self.work_in = packet:add_to(self.work_in) end

local Scheduler = {}
Scheduler.__index = Scheduler
function Scheduler.new()
  return setmetatable({task_list = nil, current_task = nil, current_task_identity = 0,
                       task_table = {}, queue_packet_count = 0, hold_count = 0}, Scheduler)
end
function Scheduler:create_task(identity, priority, work, state, data, fn)
  local t = TaskControlBlock.new(self.task_list, identity, priority, work, state, data, fn)
  self.task_list = t
  self.task_table[identity + 1] = t
end
function Scheduler:create_device(identity, priority, work_packet, state)
  self:create_task(identity, priority, work_packet, state, {pending = nil}, function(packet, data)
    if packet == nil then
      local function_work = data.pending
      if function_work == nil then return self:mark_waiting() end
      data.pending = nil
      return self:queue_packet(function_work)
    end
    data.pending = packet
    return self:hold_self()
  end)
end
function Scheduler:create_handler(identity, priority, work_packet, state)
  self:create_task(identity, priority, work_packet, state, HandlerTaskDataRecord.new(), function(packet, data)
    if packet ~= nil then
      if packet.kind == WORK_PACKET_KIND then data:work_in_add(packet) else data:device_in_add(packet) end
    end
    if data.work_in == nil then return self:mark_waiting() end
    local work_packet = data.work_in
    local count = work_packet.datum
    if count >= DATA_SIZE then
      data.work_in = work_packet.link
      return self:queue_packet(work_packet)
    end
    local device_packet = data.device_in
    if device_packet == nil then return self:mark_waiting() end
    data.device_in = device_packet.link
    device_packet.datum = work_packet.data[count + 1]
    work_packet.datum = count + 1
    return self:queue_packet(device_packet)
  end)
end
function Scheduler:create_idler(identity, priority, work, state)
  self:create_task(identity, priority, work, state, {control = 1, count = 10000}, function(packet, data)
    data.count = data.count - 1
    if data.count == 0 then return self:hold_self() end
    if (data.control & 1) == 0 then
      data.control = data.control // 2
      return self:release(DEVICE_A)
    end
    data.control = (data.control // 2) ~ 53256
    return self:release(DEVICE_B)
  end)
end
function Scheduler:create_worker(identity, priority, work_packet, state)
  self:create_task(identity, priority, work_packet, state, {destination = HANDLER_A, count = 0}, function(packet, data)
    if packet == nil then return self:mark_waiting() end
    if data.destination == HANDLER_A then data.destination = HANDLER_B else data.destination = HANDLER_A end
    packet.identity = data.destination
    packet.datum = 0
    for i = 1, DATA_SIZE do
      data.count = data.count + 1
      if data.count > 26 then data.count = 1 end
      packet.data[i] = 65 + data.count - 1
    end
    return self:queue_packet(packet)
  end)
end
function Scheduler:run()
  self:create_idler(IDLER, 0, nil, TaskState.new():running_state())
  local wkq = Packet.new(nil, WORKER, WORK_PACKET_KIND)
  wkq = Packet.new(wkq, WORKER, WORK_PACKET_KIND)
  self:create_worker(WORKER, 1000, wkq, TaskState.new():waiting_with_packet_state())
  wkq = Packet.new(nil, DEVICE_A, DEVICE_PACKET_KIND)
  wkq = Packet.new(wkq, DEVICE_A, DEVICE_PACKET_KIND)
  wkq = Packet.new(wkq, DEVICE_A, DEVICE_PACKET_KIND)
  self:create_handler(HANDLER_A, 2000, wkq, TaskState.new():waiting_with_packet_state())
  wkq = Packet.new(nil, DEVICE_B, DEVICE_PACKET_KIND)
  wkq = Packet.new(wkq, DEVICE_B, DEVICE_PACKET_KIND)
  wkq = Packet.new(wkq, DEVICE_B, DEVICE_PACKET_KIND)
  self:create_handler(HANDLER_B, 3000, wkq, TaskState.new():waiting_with_packet_state())
  self:create_device(DEVICE_A, 4000, nil, TaskState.new():waiting_state())
  self:create_device(DEVICE_B, 5000, nil, TaskState.new():waiting_state())
  self:schedule()
  return self.queue_packet_count, self.hold_count
end
function Scheduler:schedule()
  self.current_task = self.task_list
  while self.current_task ~= nil do
    if self.current_task:is_task_holding_or_waiting() then
      self.current_task = self.current_task.link
    else
      self.current_task_identity = self.current_task.identity
      self.current_task = self.current_task:run_task()
    end
  end
end
function Scheduler:hold_self()
  self.hold_count = self.hold_count + 1
  self.current_task:set_task_holding(true)
  return self.current_task.link
end
function Scheduler:find_task(identity)
  local t = self.task_table[identity + 1]
  if t == nil then error("find_task failed") end
  return t
end
function Scheduler:release(identity)
  local t = self:find_task(identity)
  t:set_task_holding(false)
  if t.priority > self.current_task.priority then return t end
  return self.current_task
end
function Scheduler:mark_waiting()
  self.current_task:set_task_waiting(true)
  return self.current_task
end
function Scheduler:queue_packet(packet)
  local t = self:find_task(packet.identity)
  self.queue_packet_count = self.queue_packet_count + 1
  packet.link = nil
  packet.identity = self.current_task_identity
  return t:add_input_and_check_priority(packet, self.current_task)
end

local qpkt, hold = 0, 0
for _ = 1, ITERATIONS do
  qpkt, hold = Scheduler.new():run()
  if qpkt ~= EXPECTED_QPKT or hold ~= EXPECTED_HOLD then break end
end
io.write("checksum ", tostring(qpkt), " ", tostring(hold), "\n")
if qpkt ~= EXPECTED_QPKT or hold ~= EXPECTED_HOLD then print("FAIL"); os.exit(1) end
