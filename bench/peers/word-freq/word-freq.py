# word-freq: the 20 most frequent words of a 20 MB text, case folded.
# Mechanism: str.lower, str.split, a dict of counts, sorted with a key function.
def main():
    with open("data/words20m.txt", encoding="utf-8") as f:
        text = f.read()
    words = text.lower().split()
    counts = {}
    for w in words:
        counts[w] = counts.get(w, 0) + 1
    pairs = sorted(counts.items(), key=lambda kv: kv[1], reverse=True)
    out = ["word-freq", str(len(words)), str(len(counts))]
    for w, n in pairs[:20]:
        out.append(w)
        out.append(str(n))
    print(" ".join(out))


main()
