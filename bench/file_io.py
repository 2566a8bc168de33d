#!/usr/bin/env python3
"""Reads and writes a 200 MiB file with Zel and beside it with cat and cp, in the same run,
and prints the medians and the ratios Zel/peer. Not part of the tests.

    bench/file_io.py [-n RUNS] [--size MIB] [--dir FOLDER] [--before ZEL]

read:  zel `read/binary %big`            vs  cat big > /dev/null
text:  zel `read %big` (UTF-8 decoded)   vs  cat big > /dev/null
write: zel `write %copy read/binary %big` vs  cp big copy

--before times a second zel executable (an older build) in the same runs, interleaved with
the others, and prints its figures on a line of their own under each workload's.

Every write goes over a copy that cp has just made (untimed), so that each writer starts
from the same state: the time a system takes to truncate a file depends on how the file
was written."""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ZEL = os.environ.get("ZEL", os.path.join(os.path.dirname(HERE), "build", "zel"))


def timed(cmd, cwd, setup=None):
    if setup:
        subprocess.run(setup, cwd=cwd, shell=True, check=True, stdout=subprocess.DEVNULL)
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-n", type=int, default=5)
    ap.add_argument("--size", type=int, default=200)
    ap.add_argument("--dir", default=None)
    ap.add_argument("--before", default=None, help="a second zel executable to time in the same runs")
    opts = ap.parse_args()
    with tempfile.TemporaryDirectory(dir=opts.dir) as work:
        line = b"The quick brown fox jumps over the lazy dog, 0123456789 \xc3\xa9\xc3\xa0\n"
        with open(os.path.join(work, "big"), "wb") as f:
            block = line * (1024 * 1024 // len(line) + 1)
            for _ in range(opts.size):
                f.write(block[:1024 * 1024])
        scripts = {
            "empty": "Zel []",
            "read": "Zel [] read/binary %big",
            "text": "Zel [] read %big",
            "write": "Zel [] write %copy read/binary %big",
        }
        for name, text in scripts.items():
            with open(os.path.join(work, name + ".zel"), "w") as f:
                f.write(text + "\n")
        pairs = [
            ("read", "read.zel", "cat big > /dev/null", None),
            ("text", "text.zel", "cat big > /dev/null", None),
            ("write", "write.zel", "cp big copy", "cp big copy"),
        ]
        zels = [("", ZEL)] + ([(" before", opts.before)] if opts.before else [])
        timed("cat big > /dev/null", work)   # the file in the page cache
        load_before = os.getloadavg()
        # Zel's own start-up (an empty script) is measured beside each pair, so that the
        # ratio of the work alone can be shown too.
        print(f"{'workload':15} {'zel s':>8} {'peer s':>8} {'ratio':>6} {'start s':>8} {'ratio without start-up':>23}")
        for name, script, peer_cmd, setup in pairs:
            peer_times = []
            zel_times = {label: [] for label, _ in zels}
            start_times = {label: [] for label, _ in zels}
            for i in range(opts.n):
                peer_times.append(timed(peer_cmd, work, setup))
                # The two executables take turns at going first.
                for label, zel in (zels if i % 2 == 0 else zels[::-1]):
                    zel_times[label].append(timed(f"{zel} {script}", work, setup))
                    start_times[label].append(timed(f"{zel} empty.zel", work))
            p = statistics.median(peer_times)
            for label, _ in zels:
                z, st = statistics.median(zel_times[label]), statistics.median(start_times[label])
                print(f"{name + label:15} {z:8.3f} {p:8.3f} {z / p:6.2f} {st:8.3f} {max(z - st, 0) / p:23.2f}")
        load_after = os.getloadavg()
        print(f"load average (1 min) {load_before[0]:.1f} before, {load_after[0]:.1f} after")


if __name__ == "__main__":
    main()
