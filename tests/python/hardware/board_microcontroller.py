# The board and microcontroller modules: names, printing, the processor.
import board
import microcontroller

print(board.D13, board.LED, board.LED0, board.D5, board.A0)
print(microcontroller.pin.P_14, microcontroller.pin.P_13, microcontroller.pin.P_07)
print(board.D13 is microcontroller.pin.P_13, board.LED is board.D13)
print(repr(board.TX), str(board.MISO))
print(board.board_id)
print(type(board.D5), microcontroller.Pin is type(board.D5))
print(len([n for n in dir(microcontroller.pin) if n.startswith("P_")]))

cpu = microcontroller.cpu
print(type(cpu), cpu.frequency, cpu.voltage, cpu.temperature)
uid = cpu.uid
print(len(uid), uid[8:] == bytes(24))
# A fresh start of the board is a power-on.
print(cpu.reset_reason, cpu.reset_reason is microcontroller.ResetReason.POWER_ON)
for name in ("POWER_ON", "BROWNOUT", "SOFTWARE", "DEEP_SLEEP_ALARM", "RESET_PIN", "WATCHDOG",
             "UNKNOWN", "RESCUE_DEBUG"):
    print(getattr(microcontroller.ResetReason, name))
for name in ("UF2", "NORMAL", "SAFE_MODE", "BOOTLOADER"):
    print(getattr(microcontroller.RunMode, name))
print(microcontroller.watchdog)

for arg in (42, None, "SAFE_MODE", microcontroller.ResetReason.UNKNOWN):
    try:
        microcontroller.on_next_reset(arg)
    except ValueError as e:
        print("ValueError:", e)
microcontroller.on_next_reset(microcontroller.RunMode.NORMAL)
microcontroller.on_next_reset(microcontroller.RunMode.UF2)

microcontroller.disable_interrupts()
microcontroller.disable_interrupts()
microcontroller.enable_interrupts()
microcontroller.enable_interrupts()
microcontroller.delay_us(10)
microcontroller.delay_us(-5)
for stmt in ("cpu.frequency = 1", "microcontroller.delay_us('x')", "microcontroller.Pin()",
             "import microcontroller.pin as p; print(p.P_29)"):
    try:
        exec(stmt)
    except Exception as e:
        print(type(e).__name__)
