# The data generators' random numbers: the Park-Miller generator (multiplier 16807, modulus
# 2^31 - 1), so that the same seed gives the same data on every machine and in every language.
def park_miller(seed):
    x = seed

    def next_number():
        nonlocal x
        x = x * 16807 % 2147483647
        return x

    return next_number
