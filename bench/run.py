#!/usr/bin/env python3
"""Times Zel workloads beside the same work in the peer languages, in one run, and prints the
medians and the ratios Zel/peer. Not part of the tests.

    bench/run.py                      every workload, 5 runs each
    bench/run.py fib loop -n 9        chosen workloads, 9 runs each
    bench/run.py --cpu 3 --peers py,lua,tcl,pl
    bench/run.py --list

Each run is a whole process pinned to one processor (--cpu, 0 by default) and timed in CPU
time (user + system), with its peak memory (max RSS; "<N" when it is no more than this
runner's own N MB, which the kernel counts for every program it starts). The runs of a
workload are taken in turns, Zel and each peer, the order reversed every other round, so
that a change of load falls on all of them alike. The peers are Debian's /usr/bin/python3
(PYTHON overrides it; a python3 first on PATH may be a build without the optimisation flags)
and lua5.4 (LUA overrides it); tclsh8.6 and perl join with --peers. Zel is build/zel (ZEL
overrides it).

Workloads: the folders of the shared peer benchmarks (../shared/bench-peers beside the
checkout or beside its parent folder; ZEL_BENCH_PEERS overrides it), the peer workloads kept
here in bench/peers/ (laid out the same way, their data made in bench/peers/data/ by each
folder's gen.py) and the Zel scripts in bench/zel/. A script of bench/zel/ whose first comment line reads "; peer: NAME" does the
work of the peer workload NAME its own way (for example with a native the peer's Zel version
does not use yet): it runs in that workload's folder, beside its peers."""
import argparse
import os
import re
import resource
import shutil
import tempfile
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The shared peer folder beside the checkout, or beside the folder of a checkout made one
# level down (a worktree).
PEERS = os.environ.get("ZEL_BENCH_PEERS") or next(
    (p for p in (os.path.join(ROOT, *[".."] * up, "shared", "bench-peers") for up in (1, 2)) if os.path.isdir(p)),
    os.path.join(ROOT, "..", "shared", "bench-peers"))
# The peer workloads of this repository, laid out as the shared ones.
OWN_PEERS = os.path.join(HERE, "peers")
ZEL = os.environ.get("ZEL", os.path.join(ROOT, "build", "zel"))
PYTHON = os.environ.get("PYTHON", "/usr/bin/python3")
# File extension, name in the table, executable.
LANGS = [("py", "python", PYTHON), ("lua", "lua", os.environ.get("LUA", "lua5.4")),
         ("tcl", "tcl", "tclsh8.6"), ("pl", "perl", "perl")]


def run_once(cmd, cwd, cpu):
    """CPU seconds (user + system), peak memory in MB, exit status and last output line of one
    run of cmd pinned to processor cpu. The kernel keeps a process's peak memory across the
    start of a program, so the peak is never below this runner's own size (memory_floor)."""
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    out = proc.stdout.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(proc.pid, 0)
    proc.stdout.close()
    lines = out.strip().splitlines()
    return (usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status),
            lines[-1] if lines else "")


def memory_floor():
    """This runner's peak memory in MB: a run's peak at or below it says only that much."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def in_turns(runners, runs, cpu):
    """Runs every (name, cmd, cwd) of runners runs times, in turns. Returns per name its CPU
    times, peak memories and last output line, or the failure (status, line) of its first
    failing run, after which it runs no more."""
    seen = {name: {"times": [], "memory": [], "line": "", "failed": None} for name, _, _ in runners}
    for k in range(runs):
        for name, cmd, cwd in (runners if k % 2 == 0 else runners[::-1]):
            r = seen[name]
            if r["failed"]:
                continue
            t, mem, status, line = run_once(cmd, cwd, cpu)
            if status != 0:
                r["failed"] = (status, line)
                continue
            r["times"].append(t)
            r["memory"].append(mem)
            r["line"] = line
    return seen


def data_file_of(gen):
    """The data file a peer's generator writes, as its first line names it
    ("# Writes data/NAME: ..."), or None."""
    with open(gen, encoding="utf-8") as f:
        m = re.match(r"#\s*Writes\s+(data/[^\s:]+)", f.readline())
    return m.group(1) if m else None


def peers_with_data_for(name, root=None):
    """The peer folder to run workload NAME in, its data file made when missing: the shared
    folder itself when the file is there or the folder is writable, else a copy of the folder
    in the temporary folder (the shared one may be read-only), kept for later runs, whose
    data files link to the shared ones that exist. root is the peer folder (PEERS when not
    given)."""
    PEERS = root or globals()["PEERS"]
    gen = os.path.join(PEERS, name, "gen.py")
    data = data_file_of(gen) if os.path.exists(gen) else None
    if not data or os.path.exists(os.path.join(PEERS, data)):
        return PEERS
    base = PEERS
    if not os.access(os.path.join(PEERS, "data") if os.path.isdir(os.path.join(PEERS, "data")) else PEERS, os.W_OK):
        base = os.path.join(tempfile.gettempdir(), f"zel-bench-peers-{os.getuid()}")
        if not os.path.isdir(base):
            # Made under another name and renamed when whole; writable, unlike its source.
            part = tempfile.mkdtemp(prefix="zel-bench-peers-")
            shutil.copytree(PEERS, os.path.join(part, "p"), ignore=shutil.ignore_patterns("data"),
                            copy_function=shutil.copyfile)
            for top, dirs, _ in os.walk(os.path.join(part, "p")):
                for d in dirs:
                    os.chmod(os.path.join(top, d), 0o755)
            os.chmod(os.path.join(part, "p"), 0o755)
            os.makedirs(os.path.join(part, "p", "data"))
            shared = os.path.join(PEERS, "data")
            for f in os.listdir(shared) if os.path.isdir(shared) else []:
                os.symlink(os.path.join(shared, f), os.path.join(part, "p", "data", f))
            os.rename(os.path.join(part, "p"), base)
            os.rmdir(part)
    os.makedirs(os.path.join(base, "data"), exist_ok=True)
    if not os.path.exists(os.path.join(base, data)):
        print(f"making {data} in {base}", file=sys.stderr)
        subprocess.run([PYTHON, os.path.join(base, name, "gen.py")], cwd=base, check=True)
    return base


def workloads():
    found = {}
    for root in (PEERS, OWN_PEERS):
        if not os.path.isdir(root):
            continue
        for name in sorted(os.listdir(root)):
            folder = os.path.join(root, name)
            zel = [f for f in os.listdir(folder) if f.endswith(".zel")] if os.path.isdir(folder) else []
            if zel:
                found[name] = ("peer", folder, os.path.splitext(zel[0])[0], None, root)
    own = os.path.join(HERE, "zel")
    if os.path.isdir(own):
        for f in sorted(os.listdir(own)):
            if f.endswith(".zel"):
                stem = os.path.splitext(f)[0]
                peer = peer_of(os.path.join(own, f))
                if peer and os.path.isdir(os.path.join(PEERS, peer)):
                    found[stem] = ("own-peer", own, stem, peer)
                else:
                    found[stem] = ("own", own, stem)
    return found


def peer_of(script):
    """The peer workload a script names in a "; peer: NAME" comment line, or None."""
    with open(script, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("; peer:"):
                return line.split(":", 1)[1].strip()
            if line and not line.startswith(";") and not line.startswith("Zel"):
                return None
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("names", nargs="*")
    ap.add_argument("-n", "--runs", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--peers", default="py,lua", help="extensions of the peers to run (py, lua, tcl, pl)")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--no-peers", action="store_true")
    args = ap.parse_args()
    all_work = workloads()
    if args.list:
        print("\n".join(all_work))
        return 0
    chosen = set(args.peers.split(",")) if not args.no_peers else set()
    for ext, name_of, exe in LANGS:
        if ext in chosen:
            print(f"{name_of}: {shutil.which(exe) or exe + ' (missing)'}")
    print(f"CPU time (user + system), medians of {args.runs} runs taken in turns on processor {args.cpu}")
    print(f"{'workload':14} {'runner':8} {'median s':>9} {'max MB':>8} {'Zel/peer':>9}  result")
    names = args.names or list(all_work)
    for name in names:
        if name not in all_work:
            print(f"{name:14} unknown workload")
            continue
        kind, folder, stem = all_work[name][:3]
        script = os.path.join(folder, stem + ".zel")
        run_in = folder
        peers = PEERS
        if kind == "own-peer":
            # Runs in the peer workload's folder and is compared with its peers.
            peer = all_work[name][3]
            peers = peers_with_data_for(peer)
            kind, folder, stem = "peer", os.path.join(peers, peer), peer
            run_in = folder
        elif kind == "peer":
            peers = peers_with_data_for(name, all_work[name][4])
            folder = run_in = os.path.join(peers, name)
            script = os.path.join(folder, stem + ".zel")
        os.environ["ZEL_BENCH_PEERS"] = peers
        runners = [("zel", [ZEL, script], run_in)]
        if kind == "peer":
            for ext, name_of, exe in LANGS:
                src = os.path.join(folder, stem + "." + ext)
                if ext in chosen and os.path.exists(src) and shutil.which(exe):
                    runners.append((name_of, [exe, src], peers))
        seen = in_turns(runners, args.runs, args.cpu)
        zel_time = None
        for runner, _, _ in runners:
            r = seen[runner]
            label = name if runner == "zel" else ""
            if r["failed"]:
                print(f"{label:14} {runner:8} {'failed':>9} {'':>8} {'':>9}  status {r['failed'][0]}: {r['failed'][1]}")
                continue
            t, mem = statistics.median(r["times"]), statistics.median(r["memory"])
            if runner == "zel":
                zel_time = t
                ratio = ""
            else:
                ratio = f"{zel_time / t:9.2f}" if zel_time is not None else ""
            mem_text = f"{mem:8.1f}" if mem > memory_floor() * 1.05 else f"{'<' + format(memory_floor(), '.0f'):>8}"
            print(f"{label:14} {runner:8} {t:9.3f} {mem_text} {ratio:>9}  {r['line']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
