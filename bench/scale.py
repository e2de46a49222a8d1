#!/usr/bin/python3
"""The scale run behind scripts/bench: many hosts of one user at once, the preference file's
size and the log around its rollover, each figure beside its floor from the same run.

Writes, in build/bench/: results.csv (one row per figure), hosts.svg, prefs-size.svg and
summary.md. Run through scripts/bench, which builds what it needs first.
"""
import argparse
import csv
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(TOP, "build", "native")
MINGW = os.path.join(TOP, "build", "mingw")
OUT = os.path.join(TOP, "build", "bench")



def read_exports():
    """The names of the library's table of exports, in the order of their ordinals."""
    rows = []
    with open(os.path.join(TOP, "src", "api", "ExportTable.def")) as table:
        for line in table:
            match = re.match(r"TAVRIN_EXPORT\((\d+), (\w+), \w+\)$", line.strip())
            if match:
                rows.append((int(match.group(1)), match.group(2)))
    return [name for _, name in sorted(rows)]


EXPORTS = read_exports()
NATIVE_HOSTS = [1, 2, 4, 8, 16, 32, 64]
WINE_HOSTS = [1, 2, 4, 8]
LIVES = 20
LOCK_TIMEOUT_MS = 3000.0
SCHEDULER_BOUND_MS = 10000.0
PREFS_SEED = ('<?xml version="1.0" encoding="UTF-8" ?>\n<Preferences>\n'
              "<LastDateCheck>2000-01-01T00:00:00</LastDateCheck>\n</Preferences>\n")


def log(text):
    print("bench: " + text, flush=True)


# ---------------------------------------------------------------------------------------------
# Hosts of one user at once

def percentile(sorted_values, fraction):
    """The nearest-rank percentile of values already sorted."""
    if not sorted_values:
        return float("nan")
    rank = max(1, math.ceil(fraction * len(sorted_values)))
    return sorted_values[rank - 1]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class NativeHosts:
    """Host processes of the Linux build, each machine below a temporary folder of its own."""

    name = "native"

    def __init__(self):
        self.bin = os.path.join(NATIVE, "bin")

    def prepare(self, root):
        env = dict(os.environ)
        env.update({
            "TAVRIN_LOCAL_APPDATA": os.path.join(root, "local"),
            "TAVRIN_TEMP": os.path.join(root, "tmp"),
            "TAVRIN_COMMON_FILES_X86": os.path.join(root, "common"),
            "TAVRIN_TASK_FOLDER": os.path.join(root, "tasks"),
            "TAVRIN_USER_NAME": "alice",
            "TAVRIN_LOGON_DOMAIN": "CORP",
            # 10:00, so the daily task (02:00) is never due within the half hour.
            "TAVRIN_LOCAL_TIME": "2026-03-08T10:00:00",
        })
        data = os.path.join(root, "local", "Novra", "KROUpdater", "1.0")
        programs = os.path.join(root, "common", "Novra", "HASK", "Qirel", "TBX")
        for folder in (data, programs, os.path.join(root, "tmp")):
            os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(self.bin, "tavrin_child_notifier"),
                    os.path.join(programs, "KRO Updates Notifier.exe"))
        with open(os.path.join(data, "NovraUpdaterPrefs.dat"), "w") as prefs:
            prefs.write(PREFS_SEED)
        return env

    def command(self, report, go):
        return [os.path.join(self.bin, "tavrin_child_lives"), report, go, str(LIVES)]

    def settle_seconds(self, hosts):
        return 0.3 + 0.01 * hosts

    def finish(self):
        pass


class WineHosts:
    """Host processes of the Windows build under Wine, in a prefix whose Task Scheduler 2.0 is
    our own test server; the library's folders are the prefix's own, emptied before each run."""

    name = "wine"

    def __init__(self):
        self.bin = os.path.join(MINGW, "bin")
        self.prefix = os.path.join(OUT, "wineprefix-taskserver")
        self.exec = os.path.join(MINGW, "wine-exec")
        os.makedirs(OUT, exist_ok=True)
        subprocess.run([self.exec, "--start-taskserver", self.prefix,
                        os.path.join(self.bin, "TavrinTaskServer.dll")], check=True)
        users = os.path.join(self.prefix, "drive_c", "users")
        names = [n for n in os.listdir(users) if n != "Public"]
        self.profile = os.path.join(users, names[0])
        self.common = os.path.join(self.prefix, "drive_c", "Program Files (x86)", "Common Files")

    def prepare(self, root):
        env = dict(os.environ)
        env.update({
            "TAVRIN_WINEPREFIX": self.prefix,
            "TAVRIN_TASKSERVER_STORE": windows_path(os.path.join(root, "store")),
        })
        for unset in ("TAVRIN_TASKSERVER_FAIL", "TAVRIN_TASKSERVER_COUNTS",
                      "TAVRIN_TASKSERVER_CALLS", "TAVRIN_TASKSERVER_RELEASE"):
            env.pop(unset, None)
        data = os.path.join(self.profile, "AppData", "Local", "Novra", "KROUpdater", "1.0")
        shutil.rmtree(data, ignore_errors=True)
        programs = os.path.join(self.common, "Novra", "HASK", "Qirel", "TBX")
        os.makedirs(data, exist_ok=True)
        os.makedirs(programs, exist_ok=True)
        shutil.copy(os.path.join(self.bin, "tavrin_child_notifier.exe"),
                    os.path.join(programs, "KRO Updates Notifier.exe"))
        with open(os.path.join(data, "NovraUpdaterPrefs.dat"), "w") as prefs:
            prefs.write(PREFS_SEED)
        return env

    def command(self, report, go):
        return [self.exec, os.path.join(self.bin, "tavrin_child_lives.exe"),
                windows_path(report), windows_path(go), str(LIVES)]

    def settle_seconds(self, hosts):
        return 1.5 + 0.1 * hosts

    def finish(self):
        env = dict(os.environ, TAVRIN_WINEPREFIX=self.prefix)
        subprocess.run([self.exec, "--stop-keeper"], env=env, check=False)


def run_hosts(platform, hosts):
    """One run of that many hosts started together; the calls' times and the lives per second."""
    root = tempfile.mkdtemp(prefix="tavrin-scale-")
    try:
        env = platform.prepare(root)
        go = os.path.join(root, "go")
        reports = [os.path.join(root, "host%d" % i) for i in range(hosts)]
        children = [subprocess.Popen(platform.command(report, go), env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    for report in reports]
        # The hosts load the library and wait for the start file; the time runs from it.
        time.sleep(platform.settle_seconds(hosts))
        started = time.monotonic()
        open(go, "w").close()
        codes = [child.wait() for child in children]
        seconds = time.monotonic() - started
        calls = {name: [] for name in EXPORTS}
        failures = []
        for host, (report, code) in enumerate(zip(reports, codes)):
            if code != 0:
                failures.append("host %d ended with %d" % (host, code))
                continue
            with open(report) as text:
                lines = text.read().splitlines()
            if not lines or lines[-1] != "done":
                failures.append("host %d: report not whole" % host)
            for line in lines[:-1]:
                fields = dict(part.split("=", 1) for part in line.split(" "))
                calls[fields["call"]].append(int(fields["us"]) / 1000.0)
                if fields.get("status", "0") != "0" or fields.get("result", "1") != "1":
                    failures.append("host %d: %s" % (host, line))
        return calls, hosts * LIVES / seconds, seconds, failures
    finally:
        shutil.rmtree(root, ignore_errors=True)


def scale_run(platform, host_counts, rounds, rows):
    """Each host count run rounds times: the calls of all rounds pooled, the median round's
    lives per second."""
    for hosts in host_counts:
        calls = {name: [] for name in EXPORTS}
        rates = []
        failures = []
        for _ in range(rounds):
            round_calls, rate, seconds, round_failures = run_hosts(platform, hosts)
            for name in EXPORTS:
                calls[name] += round_calls[name]
            rates.append(rate)
            failures += round_failures
        lives_per_second = statistics.median(rates)
        log("%s: %d hosts x %d lives, %d rounds: %.1f lives/s (median)%s" % (
            platform.name, hosts, LIVES, rounds, lives_per_second,
            ", %d failures" % len(failures) if failures else ""))
        for failure in failures[:5]:
            log("  " + failure)
        rows.append(row("hosts-" + platform.name, "lives per second", hosts, "hosts",
                        lives_per_second, "lives/s"))
        rows.append(row("hosts-" + platform.name, "failed calls or hosts", hosts, "hosts",
                        len(failures), "count"))
        for name in EXPORTS:
            values = sorted(calls[name])
            for label, value in (("p50", percentile(values, 0.50)),
                                 ("p95", percentile(values, 0.95)),
                                 ("p99", percentile(values, 0.99)),
                                 ("max", values[-1] if values else float("nan"))):
                rows.append(row("hosts-" + platform.name, name + " " + label, hosts, "hosts",
                                value, "ms"))


# ---------------------------------------------------------------------------------------------
# Benchmarks with their floors

def run_benchmark(program, repetitions, min_time, statuses):
    """Medians of interleaved repetitions, by benchmark name, in nanoseconds, with counters."""
    path = os.path.join(NATIVE, "bench", program)
    out = os.path.join(OUT, program + ".json")
    if os.path.exists(out):
        os.remove(out)
    result = subprocess.run(
        [path, "--benchmark_enable_random_interleaving=true",
         "--benchmark_repetitions=%d" % repetitions, "--benchmark_min_time=%g" % min_time,
         "--benchmark_out=" + out, "--benchmark_out_format=json"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # A program that fails in any round counts as failed.
    if result.returncode != 0 or program not in statuses:
        statuses[program] = result.returncode
    if result.returncode != 0:
        log("%s ended with status %d" % (program, result.returncode))
    with open(out) as text:
        report = json.load(text)
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    runs = {}
    counters = {}
    turns = {}
    for entry in report["benchmarks"]:
        # The repetitions themselves: a single one has no aggregate to read.
        if entry.get("run_type") == "aggregate":
            continue
        # A benchmark of a fixed number of iterations carries it in its name.
        name = re.sub(r"/iterations:\d+$", "", entry["run_name"])
        runs.setdefault(name, []).append(entry["real_time"] * scale[entry["time_unit"]])
        counters[name] = {k: v for k, v in entry.items() if k == "bytes"}
        if "ratio" in entry:
            turns.setdefault(name, []).append(entry)
    medians = {name: statistics.median(times) for name, times in runs.items()}
    # A call timed in turns with its floor reports its own ratio and times.
    for name, entries in turns.items():
        for key in ("ratio", "call_ns", "floor_ns"):
            medians[name + " " + key] = statistics.median(e[key] for e in entries)
    return medians, counters


def ratio_row(section, figure, x, xunit, medians, name, floor):
    value = medians.get(name)
    floor_value = medians.get(floor)
    ratio = value / floor_value if value and floor_value else None
    return row(section, figure, x, xunit, value, "ns", floor_value, ratio)


SINGLE_CALLS = [
    ("LogTarget_bench", "log line far from the limit", "BM_LineThroughTarget",
     "BM_FloorLockOneWriteUnlock"),
    ("Enablement_bench", "TavrinIsUpdaterEnabled", "BM_TavrinIsUpdaterEnabled",
     "BM_TavrinIsUpdaterEnabledFloor_GetSuppressed"),
    ("Prefs_bench", "Get", "BM_Get", "BM_GetFloor_LockAndStamp"),
    ("Prefs_bench", "Set", "BM_Set", "BM_SetFloor_WriteNewFileAndRename"),
    ("Prefs_bench", "Load", "BM_Load", "BM_LoadFloor_ReadAndExpatPass"),
    ("Session_bench", "first call of a session", "BM_FirstExportCallOfASession",
     "BM_FirstExportCallFloor_LockRefreshTwoGetsAndLogStart"),
    ("ScheduledChecks_bench", "TavrinGetLEIDList", "BM_TavrinGetLEIDList_TaskPresentNotMissed",
     "BM_TavrinGetLEIDListFloor_DecisionPresenceMissedCheck"),
]

# The same calls timed in turns with their floors, within one benchmark each.
IN_TURNS = [
    ("LogTarget_bench", "log line far from the limit", "BM_LineThroughTarget_InTurnsWithFloor"),
    ("Enablement_bench", "TavrinIsUpdaterEnabled", "BM_TavrinIsUpdaterEnabled_InTurnsWithFloor"),
    ("Prefs_bench", "Get", "BM_Get_InTurnsWithFloor"),
    ("Prefs_bench", "Load", "BM_Load_InTurnsWithFloor"),
    ("ScheduledChecks_bench", "TavrinGetLEIDList", "BM_TavrinGetLEIDList_InTurnsWithFloor"),
]

PREFS_SIZES = [(0, 0), (0, 1000), (0, 10000), (0, 100000), (1, 1000000), (1, 10000000)]
PREFS_OPERATIONS = [
    ("Get of a plain key", "BM_SizeGet", "BM_SizeGetFloor_LockAndStamp"),
    ("Set of a plain key", "BM_SizeSet", "BM_SizeSetFloor_WriteNewFileAndRename"),
    ("map Set", "BM_SizeMapSet", "BM_SizeSetFloor_WriteNewFileAndRename"),
    ("load after a change", "BM_SizeLoadAfterChange", "BM_SizeLoadFloor_ReadAndExpatPass"),
]


def median_round_row(section, figure, rounds, name, floor):
    """The row of the round whose ratio is the median of the rounds' ratios."""
    measured = [r for r in rounds if r.get(name) and r.get(floor)]
    if not measured:
        return ratio_row(section, figure, "", "", {}, name, floor)
    measured.sort(key=lambda r: r[name] / r[floor])
    return ratio_row(section, figure, "", "", measured[(len(measured) - 1) // 2], name, floor)


def median_turns_row(figure, rounds, name):
    """The row of the round whose in-turns ratio is the median of the rounds' ratios."""
    measured = sorted((r for r in rounds if r.get(name + " ratio")),
                      key=lambda r: r[name + " ratio"])
    if not measured:
        return row("single calls, in turns", figure, "", "", None, "ns")
    middle = measured[(len(measured) - 1) // 2]
    return row("single calls, in turns", figure, "", "", middle[name + " call_ns"], "ns",
               middle[name + " floor_ns"], middle[name + " ratio"])


def benchmarks(repetitions, rounds, rows, statuses):
    # A shared machine moves from one minute to the next by more than a call's margin over its
    # floor, so the single calls' programs run in rounds and each figure is its median round.
    groups = {}
    for program, figure, name, floor in SINGLE_CALLS:
        if program not in groups:
            groups[program] = []
            for number in range(rounds):
                log("running %s (round %d of %d)" % (program, number + 1, rounds))
                groups[program].append(run_benchmark(program, repetitions, 0.2, statuses)[0])
        rows.append(median_round_row("single calls", figure, groups[program], name, floor))
    for program, figure, name in IN_TURNS:
        rows.append(median_turns_row(figure, groups[program], name))

    log("running PrefsSize_bench")
    medians, counters = run_benchmark("PrefsSize_bench", repetitions, 0.1, statuses)
    for kind, size in PREFS_SIZES:
        suffix = "/%d/%d" % (kind, size)
        x = "%d entries" % size if kind == 0 else "%d bytes" % size
        file_bytes = counters.get("BM_SizeGet" + suffix, {}).get("bytes")
        rows.append(row("prefs-size", "file bytes", x, "file", file_bytes, "bytes"))
        for figure, name, floor in PREFS_OPERATIONS:
            rows.append(ratio_row("prefs-size", figure, x, "file", medians, name + suffix,
                                  floor + suffix))

    log("running LogRollover_bench")
    medians = run_benchmark("LogRollover_bench", repetitions, 0.1, statuses)[0]
    rows.append(ratio_row("log-rollover", "line that rolls the log over", "", "", medians,
                          "BM_LogLineThatRollsOver", "BM_LogRollOverFloor_CopyOfTheLog"))
    rows.append(ratio_row("log-rollover", "line that rolls the log over, beside copy and emptying",
                          "", "", medians, "BM_LogLineThatRollsOver",
                          "BM_LogRollOverFloor_CopyAndEmpty"))
    rows.append(ratio_row("log-rollover", "session start finding the log over the limit", "",
                          "", medians, "BM_SessionStartOverTheLimit",
                          "BM_LogRollOverFloor_CopyOfTheLog"))
    rows.append(ratio_row("log-rollover",
                          "session start finding the log over the limit, beside copy and emptying",
                          "", "", medians, "BM_SessionStartOverTheLimit",
                          "BM_LogRollOverFloor_CopyAndEmpty"))
    rows.append(ratio_row("log-rollover", "session start far from the limit", "", "", medians,
                          "BM_SessionStartFarFromTheLimit", None))
    rows.append(ratio_row("log-rollover", "copy of the log (floor)", "", "", medians,
                          "BM_LogRollOverFloor_CopyOfTheLog", None))


# ---------------------------------------------------------------------------------------------
# Results

def commit():
    try:
        text = subprocess.run(["git", "-C", TOP, "rev-parse", "--short=12", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", TOP, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        return text + ("-modified" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


PROCESSORS = os.cpu_count()
COMMIT = commit()
COLUMNS = ["section", "figure", "x", "x_unit", "value", "unit", "floor", "ratio", "processors",
           "commit"]


def row(section, figure, x, x_unit, value, unit, floor=None, ratio=None):
    return {"section": section, "figure": figure, "x": x, "x_unit": x_unit, "value": value,
            "unit": unit, "floor": floor, "ratio": ratio, "processors": PROCESSORS,
            "commit": COMMIT}


def find(rows, section, figure, x=""):
    for r in rows:
        if r["section"] == section and r["figure"] == figure and str(r["x"]) == str(x):
            return r
    return None


def write_csv(rows):
    with open(os.path.join(OUT, "results.csv"), "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=COLUMNS)
        writer.writeheader()
        for r in rows:
            writer.writerow({k: ("%.10g" % v if isinstance(v, float) else
                                 "" if v is None else v) for k, v in r.items()})


def draw(rows, platforms):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    # Text stays text in the SVG: smaller files whose labels can be searched.
    matplotlib.rcParams["svg.fonttype"] = "none"

    figure, axes = plt.subplots(2, 3, figsize=(15, 8.5))
    styles = {"native": "-", "wine": "--"}
    colours = {"p50": "tab:blue", "p95": "tab:orange", "p99": "tab:red", "max": "tab:gray"}
    for axis, name in zip(axes.flat, EXPORTS):
        for platform in platforms:
            counts = WINE_HOSTS if platform == "wine" else NATIVE_HOSTS
            for label in ("p50", "p95", "p99", "max"):
                points = [(n, find(rows, "hosts-" + platform, name + " " + label, n))
                          for n in counts]
                points = [(n, r["value"]) for n, r in points if r and r["value"]]
                if points:
                    axis.plot([p[0] for p in points], [p[1] for p in points],
                              styles[platform], marker="o", markersize=3, color=colours[label],
                              label="%s %s" % (platform, label))
        axis.set_xscale("log", base=2)
        axis.set_yscale("log")
        axis.set_title(name, fontsize=10)
        axis.set_xlabel("hosts at once")
        axis.set_ylabel("call time (ms)")
        axis.grid(True, which="both", alpha=0.3)
    axis = axes.flat[5]
    for platform in platforms:
        counts = WINE_HOSTS if platform == "wine" else NATIVE_HOSTS
        points = [(n, find(rows, "hosts-" + platform, "lives per second", n)) for n in counts]
        points = [(n, r["value"]) for n, r in points if r]
        axis.plot([p[0] for p in points], [p[1] for p in points], styles[platform], marker="o",
                  color="black", label=platform)
    axis.set_xscale("log", base=2)
    axis.set_yscale("log")
    axis.set_title("lives per second, all hosts together", fontsize=10)
    axis.set_xlabel("hosts at once")
    axis.set_ylabel("lives/s")
    axis.grid(True, which="both", alpha=0.3)
    axis.legend(fontsize=8)
    axes.flat[0].legend(fontsize=7, ncol=2)
    figure.suptitle("Hosts of one user at once, %d lives each (commit %s, %s processors)"
                    % (LIVES, rows[0]["commit"], rows[0]["processors"]))
    figure.tight_layout()
    figure.savefig(os.path.join(OUT, "hosts.svg"))
    plt.close(figure)

    figure, axis = plt.subplots(figsize=(9, 6.5))
    markers = {0: "o", 1: "s"}
    for (figure_name, _, _), colour in zip(PREFS_OPERATIONS,
                                            ["tab:blue", "tab:orange", "tab:green", "tab:red"]):
        for kind in (0, 1):
            points = []
            for k, size in PREFS_SIZES:
                if k != kind:
                    continue
                x = "%d entries" % size if kind == 0 else "%d bytes" % size
                size_row = find(rows, "prefs-size", "file bytes", x)
                value_row = find(rows, "prefs-size", figure_name, x)
                if size_row and value_row and size_row["value"] and value_row["value"]:
                    points.append((size_row["value"], value_row["value"] / 1e6))
            if not points:
                continue
            axis.plot([p[0] for p in points], [p[1] for p in points], marker=markers[kind],
                      color=colour,
                      label="%s (%s)" % (figure_name,
                                         "map entries" if kind == 0 else "other elements"))
            # The linear slope from the first file of the series that is no longer dominated
            # by the 42 keys (50 KB or more).
            anchored = [p for p in points if p[0] >= 50000]
            if len(anchored) > 1:
                x0, y0 = anchored[0]
                xs = [p[0] for p in anchored]
                axis.plot(xs, [y0 * x / x0 for x in xs], ":", color=colour, linewidth=1)
    axis.set_xscale("log")
    axis.set_yscale("log")
    axis.set_xlabel("preference file (bytes)")
    axis.set_ylabel("time (ms)")
    axis.set_title("Preference operations against the file's size\n"
                   "(dotted: linear growth from the first file of 50 KB or more of each series)",
                   fontsize=10)
    axis.grid(True, which="both", alpha=0.3)
    axis.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(os.path.join(OUT, "prefs-size.svg"))
    plt.close(figure)


def verdict(ok):
    return "met" if ok else "**not met**"


def summary(rows, platforms):
    run = next(r for r in rows if r["section"] == "run")
    lines = ["# Scale run", "",
             "Commit %s, %d processors, %s; %.0f s in all." % (
                 run["commit"], int(run["processors"]), run["x"], run["value"]), "",
             "## Goals", "", "| goal | figure | verdict |", "|---|---|---|"]
    for platform in platforms:
        counts = WINE_HOSTS if platform == "wine" else NATIVE_HOSTS
        longest = max((find(rows, "hosts-" + platform, name + " max", n)["value"], name, n)
                      for name in EXPORTS for n in counts)
        lines.append("| no call waits a lock time-out (3000 ms) or the scheduler's bound (%s) "
                     "| longest call %.1f ms (%s, %d hosts) | %s |" % (
                         platform, longest[0], longest[1], longest[2],
                         verdict(longest[0] < LOCK_TIMEOUT_MS)))
        one = find(rows, "hosts-" + platform, "lives per second", 1)["value"]
        upto8 = [(n, find(rows, "hosts-" + platform, "lives per second", n)["value"])
                 for n in counts if n <= 8]
        lowest = min(upto8, key=lambda p: p[1])
        lines.append("| lives per second up to 8 hosts not below 1 host's (%s) | 1 host %.1f/s; "
                     "lowest %.1f/s at %d hosts | %s |" % (
                         platform, one, lowest[1], lowest[0], verdict(lowest[1] >= one)))
        failed = sum(find(rows, "hosts-" + platform, "failed calls or hosts", n)["value"]
                     for n in counts)
        lines.append("| every call of every host succeeds (%s) | %d failures | %s |" % (
            platform, failed, verdict(failed == 0)))

    def value(figure, x):
        r = find(rows, "prefs-size", figure, x)
        return r["value"] if r else None

    get0, get100k = value("Get of a plain key", "0 entries"), value("Get of a plain key",
                                                                    "100000 entries")
    lines.append("| Get of a plain key beside a map of 100,000 entries at most 1.5x that beside "
                 "none | %.2fx | %s |" % (get100k / get0, verdict(get100k / get0 <= 1.5)))
    for figure in ("load after a change", "Set of a plain key", "map Set"):
        small, large = value(figure, "1000000 bytes"), value(figure, "10000000 bytes")
        lines.append("| %s of a 10 MB file at most 11x that of 1 MB | %.1fx | %s |" % (
            figure, large / small, verdict(large / small <= 11)))
    roll = find(rows, "log-rollover", "line that rolls the log over")
    emptied = find(rows, "log-rollover", "line that rolls the log over, beside copy and emptying")
    lines.append("| the line that rolls the log over at most the copy it makes | %.2fx the copy; "
                 "%.2fx the copy and the emptying of the log | %s |" % (
                     roll["ratio"], emptied["ratio"], verdict(roll["ratio"] <= 1.0)))

    lines += ["", "## Single calls beside their floors (the median round; each round the medians of "
              "interleaved repetitions)", "",
              "| figure | time | floor | ratio |", "|---|---|---|---|"]
    for r in rows:
        if r["section"] in ("single calls", "log-rollover") and r["value"] is not None:
            lines.append("| %s | %s | %s | %s |" % (
                r["figure"], show_ns(r["value"]), show_ns(r["floor"]),
                "%.2fx" % r["ratio"] if r["ratio"] else ""))

    lines += ["", "## The same calls timed in turns with their floors (the median round; each "
              "round the median of the repetitions, each repetition the median of its pairs of "
              "batches)", "", "| figure | time | floor | ratio |", "|---|---|---|---|"]
    for r in rows:
        if r["section"] == "single calls, in turns" and r["value"] is not None:
            lines.append("| %s | %s | %s | %.2fx |" % (
                r["figure"], show_ns(r["value"]), show_ns(r["floor"]), r["ratio"]))

    lines += ["", "## The preference file's size", "",
              "| file | bytes | " + " | ".join(f for f, _, _ in PREFS_OPERATIONS) + " |",
              "|---|---|" + "---|" * len(PREFS_OPERATIONS)]
    for kind, size in PREFS_SIZES:
        x = "%d entries" % size if kind == 0 else "%d bytes" % size
        label = ("42 keys and a map of %d entries" % size if kind == 0
                 else "%d MB of other elements" % (size // 1000000))
        cells = []
        for figure, _, _ in PREFS_OPERATIONS:
            r = find(rows, "prefs-size", figure, x)
            cells.append("%s (%.2fx)" % (show_ns(r["value"]), r["ratio"]) if r and r["ratio"]
                         else "")
        size_row = find(rows, "prefs-size", "file bytes", x)
        lines.append("| %s | %s | %s |" % (label, "%d" % size_row["value"]
                                           if size_row and size_row["value"] else "",
                                           " | ".join(cells)))

    for platform in platforms:
        counts = WINE_HOSTS if platform == "wine" else NATIVE_HOSTS
        lines += ["", "## Hosts at once (%s): p50 / p99 / longest call, ms" % platform, "",
                  "| hosts | lives/s | " + " | ".join(EXPORTS) + " |",
                  "|---|---|" + "---|" * len(EXPORTS)]
        for n in counts:
            cells = []
            for name in EXPORTS:
                cells.append("%.2f / %.2f / %.1f" % tuple(
                    find(rows, "hosts-" + platform, name + " " + s, n)["value"]
                    for s in ("p50", "p99", "max")))
            lines.append("| %d | %.1f | %s |" % (
                n, find(rows, "hosts-" + platform, "lives per second", n)["value"],
                " | ".join(cells)))

    lines += ["", "## Exit status of each benchmark program", ""]
    for r in rows:
        if r["section"] == "programs":
            status = int(r["value"])
            lines.append("- %s: %d%s" % (r["figure"], status, "" if status == 0 else
                                          " (its figures were printed before it ended)"))
    with open(os.path.join(OUT, "summary.md"), "w") as out:
        out.write("\n".join(lines) + "\n")


def show_ns(value):
    if value is None:
        return ""
    if value >= 1e6:
        return "%.2f ms" % (value / 1e6)
    if value >= 1e3:
        return "%.2f us" % (value / 1e3)
    return "%.0f ns" % value


def read_csv(path):
    rows = []
    with open(path, newline="") as text:
        for r in csv.DictReader(text):
            for key in ("value", "floor", "ratio"):
                r[key] = float(r[key]) if r[key] else None
            rows.append(r)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--no-wine", action="store_true", help="leave out the hosts under Wine")
    parser.add_argument("--repetitions", type=int, default=9,
                        help="repetitions of each benchmark, interleaved at random (9)")
    parser.add_argument("--rounds", type=int, default=5,
                        help="runs of the single calls' programs, each figure its median (5)")
    parser.add_argument("--redraw", metavar="CSV",
                        help="measure nothing: draw the charts and the summary of that "
                             "results.csv again, into the folder that holds it")
    args = parser.parse_args()
    global OUT
    if args.redraw:
        OUT = os.path.dirname(os.path.abspath(args.redraw))
        rows = read_csv(args.redraw)
        platforms = [p for p in ("native", "wine")
                     if any(r["section"] == "hosts-" + p for r in rows)]
        draw(rows, platforms)
        summary(rows, platforms)
        log("drew %s/hosts.svg, prefs-size.svg and summary.md again" % OUT)
        return 0
    os.makedirs(OUT, exist_ok=True)
    began = time.monotonic()
    rows = []
    statuses = {}
    platforms = ["native"]
    scale_run(NativeHosts(), NATIVE_HOSTS, 5, rows)
    if not args.no_wine:
        wine = WineHosts()
        try:
            scale_run(wine, WINE_HOSTS, 3, rows)
        finally:
            wine.finish()
        platforms.append("wine")
    benchmarks(args.repetitions, args.rounds, rows, statuses)
    for program, status in statuses.items():
        rows.append(row("programs", program, "", "", status, "exit status"))
    rows.append(row("run", "seconds in all", time.strftime("%Y-%m-%d %H:%M"), "date",
                    time.monotonic() - began, "s"))
    write_csv(rows)
    draw(rows, platforms)
    summary(rows, platforms)
    log("wrote %s/results.csv, hosts.svg, prefs-size.svg and summary.md" % OUT)


if __name__ == "__main__":
    sys.exit(main())
