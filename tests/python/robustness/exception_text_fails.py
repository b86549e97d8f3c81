# An exception whose message cannot be made (its argument's __str__ raises)
# still prints, with a note in place of the message.
import traceback


class B:
    def __str__(self):
        raise KeyError('inner')


print(traceback.format_exception(ValueError(B())))
print(traceback.format_exception(RuntimeError(B())))
print('still running')
