#!/usr/bin/env python3
"""Times a window of many faces in Zel (bench/faces/faces.zel) beside the same widgets in
plain Qt (build/bench/zel_faces_qt), taken in turns, and prints the medians and the ratios
Zel / Qt. Not part of the tests.

    bench/faces/run.py                     both workloads, on Xvfb and offscreen, 7 runs each
    bench/faces/run.py -n 9 --platform xvfb mixed
    bench/faces/run.py base 2000           a count of one's own

Workloads: "mixed" (200 widgets of ten kinds) and "base" (5,000 base faces). Each run is a
whole process: start, make the widgets, show the window, run the event loop until the screen
shows the window's last face, end. Two figures a run: the wall time from the start of the
process to its "painted" line, and its CPU time (user + system) over the whole process. The
runs alternate Zel and Qt, the order reversed every other round, pinned to --cpus (2-7 by
default). Both see the same environment: the Fusion style, a scale factor of 1, the DejaVu
fonts alone. xvfb starts a virtual X server of 1280x800 of its own for the run; offscreen is
Qt's headless platform with the GUI tests' screens. ZEL and ZEL_FACES_QT name other executables."""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The GUI tests' screens for the offscreen platform (its own default screen is too small for
# the window).
SCREENS = os.path.join(ROOT, "tests", "gui", "screens.json")
DEFAULT_COUNT = {"mixed": 200, "base": 5000}

FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>{cache}</cachedir>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>Sans Serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
</fontconfig>
"""


def start_xvfb(scratch):
    """A virtual X server on a free display number; its process and display name."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
                              pass_fds=(write,), stderr=open(os.path.join(scratch, "xvfb.log"), "w"))
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start (see %s/xvfb.log)" % scratch)
        number += chunk
    os.close(read)
    return server, ":" + number.decode().strip()


def one_run(command, env):
    """(wall seconds to the "painted" line, CPU seconds of the whole process)."""
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    painted = None
    for line in proc.stdout:
        if line.strip() == b"painted" and painted is None:
            painted = time.monotonic() - start
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0 or painted is None:
        raise SystemExit("%s failed (status %d)" % (" ".join(command), status))
    return painted, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("workload", nargs="*", help="mixed, base, or one of them and a count")
    parser.add_argument("-n", type=int, default=7, help="runs of each program (7)")
    parser.add_argument("--platform", choices=["xvfb", "offscreen", "both"], default="both")
    parser.add_argument("--cpus", default="2-7", help="processors the runs are pinned to (2-7)")
    args = parser.parse_args()

    workloads = []
    words = args.workload or ["mixed", "base"]
    for i, w in enumerate(words):
        if w.isdigit():
            if not workloads:
                parser.error("a count follows a workload")
            workloads[-1] = (workloads[-1][0], int(w))
        elif w in DEFAULT_COUNT:
            workloads.append((w, DEFAULT_COUNT[w]))
        else:
            parser.error("no workload " + w)

    zel = os.environ.get("ZEL", os.path.join(ROOT, "build", "zel"))
    qt = os.environ.get("ZEL_FACES_QT", os.path.join(ROOT, "build", "bench", "zel_faces_qt"))
    for exe in (zel, qt):
        if not os.access(exe, os.X_OK):
            raise SystemExit("not built: " + exe)
    pin = ["taskset", "-c", args.cpus] if shutil.which("taskset") else []

    scratch = tempfile.mkdtemp(prefix="zel-faces-")
    with open(os.path.join(scratch, "fonts.conf"), "w") as f:
        f.write(FONTS_CONF.format(cache=os.path.join(scratch, "fontconfig")))
    runtime = os.path.join(scratch, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, ZEL_GUI_BACKEND="qt", QT_STYLE_OVERRIDE="Fusion", QT_SCALE_FACTOR="1",
               QT_QPA_PLATFORMTHEME="", FONTCONFIG_FILE=os.path.join(scratch, "fonts.conf"), XDG_RUNTIME_DIR=runtime)
    for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "QT_QPA_PLATFORM",
                 "QT_SCREEN_SCALE_FACTORS"):
        env.pop(name, None)

    platforms = ["xvfb", "offscreen"] if args.platform == "both" else [args.platform]
    server = None
    try:
        print("%-9s %-6s %6s | %9s %9s %6s | %9s %9s %6s" % (
            "platform", "faces", "count", "Zel wall", "Qt wall", "ratio", "Zel CPU", "Qt CPU", "ratio"))
        for platform in platforms:
            penv = dict(env)
            if platform == "xvfb":
                if server is None:
                    server, display = start_xvfb(scratch)
                penv["DISPLAY"] = display
            else:
                penv.pop("DISPLAY", None)
                penv["QT_QPA_PLATFORM"] = "offscreen:configfile=" + SCREENS
            for mode, count in workloads:
                commands = {"zel": pin + [zel, os.path.join(HERE, "faces.zel"), mode, str(count)],
                            "qt": pin + [qt, mode, str(count)]}
                times = {"zel": [], "qt": []}
                for round_ in range(args.n):
                    order = ["zel", "qt"] if round_ % 2 == 0 else ["qt", "zel"]
                    for who in order:
                        times[who].append(one_run(commands[who], penv))
                wall = {k: statistics.median(t[0] for t in v) for k, v in times.items()}
                cpu = {k: statistics.median(t[1] for t in v) for k, v in times.items()}
                print("%-9s %-6s %6d | %8.3fs %8.3fs %5.2fx | %8.3fs %8.3fs %5.2fx" % (
                    platform, mode, count, wall["zel"], wall["qt"], wall["zel"] / wall["qt"],
                    cpu["zel"], cpu["qt"], cpu["zel"] / cpu["qt"]), flush=True)
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
