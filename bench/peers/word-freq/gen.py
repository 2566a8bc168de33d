# Writes data/words20m.txt: exactly 20,000,000 bytes of lines of words separated by single
# spaces and line ends (no punctuation), drawn from 40,000 made-up words with a skewed
# (about 1/rank) frequency, some capitalised or in capitals; deterministic (Park-Miller LCG,
# seed 12345). Run from the peers folder: python3 word-freq/gen.py
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from park_miller import park_miller  # noqa: E402

SIZE = 20_000_000
SYLLABLES = ("ka ri to me sa lo ne vi du pa ge mo ta ze fi ro ba ku li se "
             "na do po te wa hi ju ye").split()
VOCAB = 40_000


def main():
    nxt = park_miller(12345)

    words = []
    seen = set()
    while len(words) < VOCAB:
        w = "".join(SYLLABLES[nxt() % len(SYLLABLES)] for _ in range(1 + nxt() % 4))
        if w not in seen:
            seen.add(w)
            words.append(w)
    log_v = math.log(VOCAB)
    out = []
    size = 0
    col = 0
    while size < SIZE:
        rank = int(math.exp((nxt() % 1_000_000) / 1_000_000 * log_v)) - 1
        w = words[rank]
        r = nxt() % 100
        if r < 10:
            w = w.capitalize()
        elif r == 10:
            w = w.upper()
        col += len(w) + 1
        sep = " "
        if col > 72:
            sep = "\n"
            col = 0
        piece = w + sep
        out.append(piece)
        size += len(piece)
    data = "".join(out)[:SIZE]
    # The text ends inside a word, never on a separator.
    if data[-1] in " \n":
        data = data[:-1] + "x"
    os.makedirs("data", exist_ok=True)
    with open("data/words20m.txt", "wb") as f:
        f.write(data.encode("ascii"))


main()
