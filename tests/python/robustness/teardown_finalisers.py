# Finalisers still alive when the program ends run at tear-down; one that
# asks for a collection while the collector runs does no harm.
import gc


class D:
    def __del__(self):
        gc.collect()
        print("bye", self.name)


d = D()
d.name = "first"
print("end of program")
