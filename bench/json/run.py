#!/usr/bin/env python3
"""The json workload of the shared peer benchmarks (load a JSON document, dump it compact, sum
the ids, compare) in Zel beside its Python peer, in one run: whole processes taken in turns,
each pinned to one processor, timed in CPU time (user + system) with their peak memory (max
RSS). Prints the medians and the ratios Zel/Python. Not part of the tests.

    bench/json/run.py                 the 20 MB document, 7 runs each, on processor 0
    bench/json/run.py -n 9 --cpu 3    9 runs each, on processor 3
    bench/json/run.py --mb 100        a 100 MB document made by the peer's generator

The Python peer is Debian's /usr/bin/python3 (PYTHON overrides it): another python3 first on
PATH may be an unoptimised build. Zel is build/zel (ZEL overrides it). The peer programs are
those of ../shared/bench-peers beside the checkout (ZEL_BENCH_PEERS overrides it). A document of another
size is written once under the temporary folder, beside copies of the peer's programs."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ZEL = os.environ.get("ZEL", os.path.join(ROOT, "build", "zel"))
DATA = "data/json20m.json"   # the path the peer's programs open, whatever its size

sys.path.insert(0, os.path.dirname(HERE))
import run as bench_run  # noqa: E402  (bench/run.py: the shared peer folder, its data, timed runs)
PYTHON = bench_run.PYTHON


def peers_of_size(mb):
    """A peer folder whose data/json20m.json holds a document of about mb megabytes."""
    if mb == 20:
        return bench_run.peers_with_data_for("json")
    base = os.path.join(tempfile.gettempdir(), f"zel-bench-json-{mb}m-{os.getuid()}")
    if not os.path.exists(os.path.join(base, DATA)):
        shutil.rmtree(base, ignore_errors=True)
        shutil.copytree(os.path.join(bench_run.PEERS, "json"), os.path.join(base, "json"),
                        copy_function=shutil.copyfile)
        os.makedirs(os.path.join(base, "data"))
        with open(os.path.join(base, "json", "gen.py"), encoding="utf-8") as f:
            gen = f.read()
        gen = gen.replace("TARGET = 20_000_000", f"TARGET = {mb}_000_000")
        print(f"making a {mb} MB document in {base}", file=sys.stderr)
        subprocess.run([PYTHON, "-c", gen], cwd=base, check=True)
    return base


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-n", "--runs", type=int, default=7)
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--mb", type=int, default=20)
    args = ap.parse_args()
    peers = peers_of_size(args.mb)
    folder = os.path.join(peers, "json")
    runners = [("zel", [ZEL, os.path.join(folder, "json-bench.zel")], folder),
               ("python", [PYTHON, os.path.join(folder, "json-bench.py")], peers)]
    seen = bench_run.in_turns(runners, args.runs, args.cpu)
    for name, r in seen.items():
        if r["failed"]:
            sys.exit(f"{name} failed ({r['failed'][0]}): {r['failed'][1]}")
    times = {name: r["times"] for name, r in seen.items()}
    memory = {name: r["memory"] for name, r in seen.items()}
    results = {name: r["line"] for name, r in seen.items()}
    if results["zel"] != results["python"]:
        sys.exit(f"the results differ: zel {results['zel']!r}, python {results['python']!r}")
    z, p = statistics.median(times["zel"]), statistics.median(times["python"])
    zm, pm = statistics.median(memory["zel"]), statistics.median(memory["python"])
    print(f"json, {os.path.getsize(os.path.join(peers, DATA)) / 1e6:.0f} MB, {args.runs} runs each "
          f"on processor {args.cpu}: {results['zel']}")
    print(f"{'':8} {'CPU s':>8} {'max RSS MB':>11}")
    print(f"{'zel':8} {z:8.3f} {zm:11.1f}")
    print(f"{'python':8} {p:8.3f} {pm:11.1f}   ({PYTHON})")
    print(f"{'ratio':8} {z / p:8.2f} {zm / pm:11.2f}")
    print(f"zel runs: {' '.join(f'{t:.3f}' for t in times['zel'])}")
    print(f"python runs: {' '.join(f'{t:.3f}' for t in times['python'])}")


if __name__ == "__main__":
    main()
