# The errno module: names, the code table, and the texts OSError prints
# with them.
import errno

print(errno.ENOENT, errno.EAGAIN, errno.EINVAL, errno.ETIMEDOUT)
print(errno.errorcode[errno.EBADF], errno.errorcode[2], 999 in errno.errorcode)
print(OSError(2), '|', OSError(9), '|', OSError(errno.ETIMEDOUT, 'x'), '|', OSError(999))
print(repr(OSError(errno.EEXIST, 'f')))
try:
    raise OSError(errno.EROFS)
except OSError as e:
    print(e.errno == errno.EROFS, e.strerror, e)


def f():
    return errno.EIO + 1


print(f())
