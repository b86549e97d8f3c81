# DigitalInOut: every property in both directions, and every error.
import board
import digitalio
import microcontroller

Direction, DriveMode, Pull = digitalio.Direction, digitalio.DriveMode, digitalio.Pull
print(Direction.INPUT, Direction.OUTPUT, DriveMode.PUSH_PULL, DriveMode.OPEN_DRAIN, Pull.UP, Pull.DOWN)


def attempt(text, env):
    try:
        exec(text, env)
        print("ok:", text)
    except Exception as e:
        print("%s: %s" % (type(e).__name__, e))


d = digitalio.DigitalInOut(board.D5)
print(d.direction, d.pull, d.value)
env = {"d": d, "digitalio": digitalio, "Pull": Pull, "Direction": Direction, "DriveMode": DriveMode}
for text in [
    "d.value = True",
    "d.drive_mode",
    "d.drive_mode = DriveMode.OPEN_DRAIN",
    "d.pull = 5",
    "d.pull = Direction.INPUT",
    "d.pull = Pull.UP",
    "d.switch_to_input(pull=3)",
    "d.switch_to_input(Pull.DOWN)",
    "d.direction = 5",
    "d.direction = None",
    "del d.value",
    "d.nonexistent",
]:
    attempt(text, env)
print(d.pull)

d.switch_to_output()
print(d.direction, d.value, d.drive_mode)
for text in [
    "d.pull",
    "d.pull = None",
    "d.switch_to_output(value=1, drive_mode=DriveMode.OPEN_DRAIN)",
    "d.drive_mode = 'anything'",
    "d.value = []",
    "d.value = 'yes'",
    "d.switch_to_output(True, 7)",
    "d.switch_to_output(value=False, drive_mode=DriveMode.PUSH_PULL, extra=1)",
]:
    attempt(text, env)
    print(" ", d.value, d.drive_mode)

d.direction = Direction.INPUT
print(d.direction, d.pull)
d.direction = Direction.OUTPUT
print(d.direction, d.value, d.drive_mode)

for args in [(), (board.D5, board.D6), (5,), ("D5",), (None,)]:
    try:
        digitalio.DigitalInOut(*args)
    except Exception as e:
        print("%s: %s" % (type(e).__name__, e))
try:
    digitalio.DigitalInOut(pin=board.D5)
except TypeError:
    print("TypeError for a keyword")

# Two objects may share a pin: pins are not tracked as claimed.
e = digitalio.DigitalInOut(board.D5)
print(e.direction)

with digitalio.DigitalInOut(board.LED) as led:
    led.switch_to_output(True)
    print(led.value)
for text in ["led.value", "led.value = 1", "led.direction", "led.switch_to_input()", "led.pull",
             "led.drive_mode"]:
    attempt(text, {"led": led})
led.deinit()
print("deinit again is fine")
d.deinit()
attempt("d.direction = Direction.OUTPUT", env)
print(digitalio.DigitalInOut(microcontroller.pin.P_21).direction)
