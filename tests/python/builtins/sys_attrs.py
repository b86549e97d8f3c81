# The sys module's attributes and functions.
import sys

print(sys.version_info, sys.version_info[0], sys.version.startswith('3.4.0; Tarnwick '))
print(sys.implementation.name, sys.implementation._kyv, sys.implementation._machine)
print(type(sys.implementation.version).__name__, len(sys.implementation.version), sys.implementation.version[3] == '')
print(sys.platform, sys.byteorder, sys.maxsize, sys.maxsize + 1, type(sys.maxsize).__name__)
print(sys.argv, type(sys.modules).__name__, sys.path[0] == '')
print(sys.stdin, sys.stdout, sys.stderr)

sys.stdout.write('written\n')
n = sys.stderr.write('to stderr\n')
print(n)
print('via file', file=sys.stdout)

try:
    sys.stdin.write('x')
except OSError as e:
    print('OSError', e.args[0])
try:
    sys.stdout.read(1)
except OSError as e:
    print('OSError', e.args[0])

for code in [(), (3,), ('text',)]:
    try:
        sys.exit(*code)
    except SystemExit as e:
        print('SystemExit', e.args)

old = sys.path
sys.path = ['/x']
print(sys.path)
sys.path = old

with sys.stdout as f:
    print(f is sys.stdout)
sys.stdout.close()
print('still open')

import usys
print(usys is sys)
