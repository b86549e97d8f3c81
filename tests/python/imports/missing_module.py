# An import of a module that exists nowhere ends the program.
print("before")
import nonexistent
print("not reached")
