# sort-records: sort 1,000,000 records (id, key) by their key, keys from a Park-Miller LCG.
# Mechanism: list.sort with a key function.
def main():
    seed = 12345
    records = []
    for i in range(1, 1_000_001):
        seed = seed * 16807 % 2147483647
        records.append([i, seed])
    records.sort(key=lambda r: r[1])
    check = 0
    for k in range(0, len(records), 1000):
        check = (check * 31 + records[k][0]) % 1000003
    print("sort-records", len(records), records[0][0], records[-1][0], check)


main()
