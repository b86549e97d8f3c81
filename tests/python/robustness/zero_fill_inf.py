# Zero fill applies to infinities and NaN as to any other float text.
print('{:08.2f}'.format(-float('inf')), '{:08.2f}'.format(float('nan')), '%010f' % float('inf'))
print('{:+08}'.format(float('inf')), '{:>08}'.format(float('-inf')), '{:<08}|'.format(float('inf')))
