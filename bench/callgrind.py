#!/usr/bin/env python3
"""Counts the instructions the interpreter spends per operation of the call and loop workloads
(fib call, while-loop step, early-return call step, the append step of the strings workload),
with callgrind. Each workload runs at two sizes and the difference is divided by the
difference in operations, so start-up cancels out. Instruction counts are deterministic: small regressions show. Not part of the
tests; needs valgrind.

    bench/callgrind.py              every workload
    ZEL=path/to/zel bench/callgrind.py fib
    bench/callgrind.py --whole word-freq csv-groups

--whole counts the instructions of whole runs (start-up included) of the peer workloads of
bench/peers/ (or of the shared peer folder), for Zel and for its peers, Debian's
/usr/bin/python3 and lua5.4, each in the workload's folder as bench/run.py runs them, and
prints the ratios Zel/peer. The data files are made first when missing.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ZEL = os.environ.get("ZEL", os.path.join(os.path.dirname(HERE), "build", "zel"))


def fib_calls(n):
    a, b = 0, 1   # fib(n) makes 2 * fib(n + 1) - 1 calls
    for _ in range(n + 1):
        a, b = b, a + b
    return 2 * a - 1


WORKLOADS = {
    "fib": (
        "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]\nprint fib {N}\n",
        (14, 17), fib_calls, "call"),
    "loop": (
        "i: 0 acc: 0\nwhile [i < {N}] [i: i + 1 acc: (acc + (i * 3)) % 1000003]\nprint acc\n",
        (20000, 40000), lambda n: n, "step"),
    "early-return": (
        "clamp: func [x] [if x > 100 [return 100] x]\ntotal: 0\n"
        "repeat i {N} [total: total + (clamp i % 150)]\nprint total\n",
        (20000, 40000), lambda n: n, "step"),
    # The strings workload's loop: natives and actions called from compiled code.
    "append": (
        'words: ["the " "quick " "brown " "fox " "jumps " "over " "lazy " "dog "]\ns: copy ""\n'
        "repeat i {N} [append s pick words (i % 8) + 1]\nprint length? s\n",
        (20000, 40000), lambda n: n, "step"),
}


def instructions(source):
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "w.zel")
        with open(script, "w", encoding="utf-8") as f:
            f.write("Zel []\n" + source)
        proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", ZEL, script],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        m = re.search(r"Collected : (\d+)", proc.stderr)
        if proc.returncode != 0 or not m:
            sys.exit(f"callgrind failed: {proc.stderr[-400:]}")
        return int(m.group(1))


def whole_run(cmd, cwd):
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    m = re.search(r"Collected : (\d+)", proc.stderr)
    if proc.returncode != 0 or not m:
        sys.exit(f"callgrind failed on {cmd}: {proc.stderr[-400:]}")
    return int(m.group(1)), proc.stdout.strip().splitlines()[-1:]


def whole(names):
    sys.path.insert(0, HERE)
    import run
    found = run.workloads()
    for name in names:
        kind, folder, stem = found[name][:3]
        if kind != "peer":
            sys.exit(f"{name}: not a peer workload")
        root = run.peers_with_data_for(name, found[name][4])
        folder = os.path.join(root, name)
        os.environ["ZEL_BENCH_PEERS"] = root
        zel, _ = whole_run([ZEL, os.path.join(folder, stem + ".zel")], folder)
        print(f"{name:14} zel    {zel / 1e6:10.1f} M instructions")
        for ext, label, exe in run.LANGS[:2]:
            src = os.path.join(folder, stem + "." + ext)
            if os.path.exists(src):
                n, _ = whole_run([exe, src], root)
                print(f"{'':14} {label:6} {n / 1e6:10.1f} M instructions   Zel/{label} {zel / n:.2f}")


def main():
    if sys.argv[1:2] == ["--whole"]:
        whole(sys.argv[2:])
        return 0
    names = sys.argv[1:] or list(WORKLOADS)
    for name in names:
        source, (small, big), ops, unit = WORKLOADS[name]
        a = instructions(source.replace("{N}", str(small)))
        b = instructions(source.replace("{N}", str(big)))
        print(f"{name:14} {(b - a) / (ops(big) - ops(small)):8.0f} instructions per {unit}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
