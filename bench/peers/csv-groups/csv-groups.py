# csv-groups: per-region sums of the amount column of a 5 MB CSV file.
# Mechanism: the csv module's reader, all rows read into a list, a dict of sums.
import csv


def main():
    with open("data/sales5m.csv", newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    sums = {}
    for row in rows[1:]:
        g = row[1]
        sums[g] = sums.get(g, 0) + int(row[3])
    check = 0
    for g in sorted(sums):
        check = (check * 31 + sums[g]) % 1000003
    print("csv-groups", len(rows) - 1, len(sums), max(sums.values()), check)


main()
