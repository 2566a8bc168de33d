# Writes data/sales5m.csv: about 5,000,000 bytes of CSV (whole rows; a header line, then
# id,region,product,amount,qty,note), some notes quoted because they hold commas or doubled
# quotes; no line ends inside fields; deterministic (Park-Miller LCG, seed 12345).
# Run from the peers folder: python3 csv-groups/gen.py
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from park_miller import park_miller  # noqa: E402

SIZE = 5_000_000
NOTES = ("ok", "late", "returned, refunded", 'said "fine"', "", "gift", "bulk, discounted",
         "call back", "paid cash", 'box marked "fragile", kept')


def field(text):
    if any(c in text for c in ',"\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def main():
    nxt = park_miller(12345)

    out = ["id,region,product,amount,qty,note\n"]
    size = len(out[0])
    i = 0
    while size < SIZE:
        i += 1
        row = ",".join([str(i), "region-%02d" % (nxt() % 40), "p%04d" % (nxt() % 5000),
                        str(nxt() % 1000), str(1 + nxt() % 20), field(NOTES[nxt() % len(NOTES)])]) + "\n"
        out.append(row)
        size += len(row)
    os.makedirs("data", exist_ok=True)
    with open("data/sales5m.csv", "wb") as f:
        f.write("".join(out).encode("ascii"))


main()
