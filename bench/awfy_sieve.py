# Are-we-fast-yet Sieve: counts the primes up to 5,000 with the sieve of
# Eratosthenes over a list of flags.  Loops and list subscripts.

EXPECTED = 669
ITERATIONS = 2400


def sieve(flags, size):
    prime_count = 0
    for i in range(2, size + 1):
        if flags[i - 1]:
            prime_count += 1
            k = i + i
            while k <= size:
                flags[k - 1] = False
                k += i
    return prime_count


def main():
    result = 0
    for _ in range(ITERATIONS):
        flags = [True] * 5000
        result = sieve(flags, 5000)
        if result != EXPECTED:
            break
    return result


result = main()
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
