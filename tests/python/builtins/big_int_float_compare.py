# Big integers compared with floats are compared exactly, not after the int
# has been rounded to a float (10**50 would round to inf in single precision).
inf = float("inf")
big = 10 ** 50
print(big == inf, big != inf, big < inf, big > inf)
print(inf == big, inf > big, -inf < -big)
print(big > 3e38, -big < -3e38, big >= 1e30, big <= 1e30)
