import gc
print('free', gc.mem_free(), gc.mem_alloc())
