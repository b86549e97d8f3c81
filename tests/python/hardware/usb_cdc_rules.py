# usb_cdc as a program sees it when the board runs one file: the console is
# there, the data port is not; timeouts read back in seconds.
import usb_cdc

c = usb_cdc.console
print(type(c).__name__, usb_cdc.data, c is usb_cdc.console)
print(c.timeout, c.write_timeout, c.in_waiting, c.out_waiting, c.connected)
for t in (0.5, 0, 2, 0.0001, None):
    c.timeout = t
    c.write_timeout = t
    print(t, c.timeout, c.write_timeout)
c.timeout = 0
print(c.read(4), c.read(0), c.readline(), c.readlines())
print(c.write(b"straight to the port\n"))
c.reset_input_buffer()
c.reset_output_buffer()
c.flush()
for bad in ("c.timeout = -1", "c.timeout = 'soon'", "c.in_waiting = 3", "usb_cdc.enable(True)",
            "usb_cdc.enable(console=True, nonsense=1)", "usb_cdc.nothing"):
    try:
        exec(bad)
        print("no error:", bad)
    except Exception as e:
        print(bad, "->", type(e).__name__)
print(usb_cdc.enable(console=True, data=True), usb_cdc.disable(), usb_cdc.enable())
print(usb_cdc.Serial)
