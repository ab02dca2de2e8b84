"""Times whole runs of cleaner.exe on a scripts list of 200,000 records with /LOG
against the same run without it, process against process under Wine, alternating
round by round, with no entry key present and with every one present (rebuilt
before each run, untimed); with every one present, also with /BACKUP. The program and the prefix's wineserver run pinned to
one CPU: unpinned, every registry call wakes the other CPU and the times swing by
the minute. Checks that each run removed what it should and that the log holds
the lines it should."""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

prefix, cleaner, bench, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
cpu = int(os.environ.get("BENCH_CPU", "1"))
wine_run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wine",
                        "wine-run")
records = 200000
quiet_lines = 100  # absent or skipped lines written for one scripts list


def fail(what):
    sys.exit(f"log_run: {what}")


def wineserver_pids():
    """The prefix's wineserver: its working directory is the server folder named
    after the prefix's device and inode."""
    info = os.stat(prefix)
    folder = f"server-{info.st_dev:x}-{info.st_ino:x}"
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if (os.path.basename(os.readlink(f"/proc/{pid}/cwd")) == folder and
                    os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("wineserver")):
                pids.append(int(pid))
        except OSError:
            pass
    return pids


def pin_wineserver():
    """Pins every thread of the prefix's wineserver to the CPU; returns what to
    restore."""
    pids = wineserver_pids()
    if len(pids) != 1:
        fail(f"expected one wineserver for {prefix}, found {len(pids)}")
    saved = {}
    for tid in map(int, os.listdir(f"/proc/{pids[0]}/task")):
        saved[tid] = os.sched_getaffinity(tid)
        os.sched_setaffinity(tid, {cpu})
    return pids[0], saved


def run(exe, *arguments, capture=False):
    start = time.monotonic()
    done = subprocess.run(["taskset", "-c", str(cpu), wine_run, prefix, os.path.abspath(exe),
                           *arguments], cwd=work, stdin=subprocess.DEVNULL, capture_output=True)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        fail(f"{exe} {' '.join(arguments)} exited with {done.returncode}")
    return seconds, done.stdout.decode(errors="replace")


def entry_keys(count=0):
    """Creates the first count entry keys; returns how many there are."""
    return int(run(bench, str(count), "entries")[1].split()[-1])


def check_log(path, present):
    """The with-/LOG run's log: its size and what it holds, or a failure."""
    with open(path, "rb") as log:
        text = log.read().decode("utf-8-sig")
    words = {}  # lines by their word, between the list's opening and closing lines
    closing = None
    for line in text.split("\r\n")[:-1]:
        fields = line.split("\t", 2)
        if len(fields) != 3:
            fail(f"a line of the log is not time, word, text: {line!r}")
        if fields[1] == "list":
            closing = fields[2] if closing == "" else ""
        elif closing == "":
            words[fields[1]] = words.get(fields[1], 0) + 1
    if closing is None:
        fail("the log has no scripts list")
    if not re.search(rf": {records} records read(;|$)", closing):
        fail(f"the list's closing line says otherwise: {closing!r}")
    removed = words.get("removed", 0)
    absent = words.get("absent", 0)
    if present:
        expected = f"{removed} removed lines"
        if removed != records or "absent or skipped" in closing:
            fail(f"with every entry key present the log has {removed} removed lines: {closing!r}")
    else:
        more = records - quiet_lines
        expected = f"{absent} absent lines, the rest counted"
        if removed != 0 or absent != quiet_lines or f"; {more} more absent" not in closing:
            fail(f"with no entry key the log has {absent} absent lines: {closing!r}")
    return os.path.getsize(path), expected, closing


def check_backup(path):
    """The with-/BACKUP run's backup: its size, or a failure unless it holds every
    entry key, each once, under the one header."""
    with open(path, "rb") as backup:
        text = backup.read().decode("utf-16-le")
    header = "\ufeffWindows Registry Editor Version 5.00\r\n\r\n"
    if not text.startswith(header) or text.count("Windows Registry Editor") != 1:
        fail("the backup does not begin with the one header")
    parent = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\MenuExt\\"
    keys = re.findall(re.escape(parent) + r"(\d+)\.BenchEntry(\d+)\]\r\n\r\n", text)
    if len(keys) != records or len(set(keys)) != records or \
            any(int(n) != int(i) + 1 for n, i in keys):
        fail(f"the backup holds {len(keys)} entry keys, not each of the {records}")
    return os.path.getsize(path)


work = tempfile.mkdtemp()
os.makedirs(os.path.join(work, "Scripts"))
with open(os.path.join(work, "Scripts", "Scripts.ini"), "wb") as scripts:
    scripts.write(b"".join(b"BenchEntry%d\r\nres://bench.dll/x\r\n" % i for i in range(records)))
log_path = os.path.join(work, "cleaner-bench.log")
backup_path = os.path.join(work, "cleaner-bench.reg")

server, saved = pin_wineserver()
try:
    print(f"\nWhole runs with /LOG, scripts list of {records} records (medians of {rounds} "
          f"rounds; cleaner.exe and wineserver pinned to CPU {cpu})")
    if entry_keys() != 0:
        run(cleaner)  # what an interrupted run left
        if entry_keys() != 0:
            fail("entry keys are left from an earlier run")
    for present in (False, True):
        variants = ["without", "with"] + (["backup"] if present else [])
        times = {name: [] for name in variants}
        size, expected, closing, backup_size = 0, "", "", 0
        for round_ in range(rounds):
            # Each round starts with another variant.
            order = variants[round_ % len(variants):] + variants[:round_ % len(variants)]
            for name in order:
                if present and entry_keys(records) != records:
                    fail("the entry keys were not all created")
                for path in (log_path, backup_path):
                    if os.path.exists(path):
                        os.remove(path)
                arguments = {"without": [], "with": ["/LOG=cleaner-bench.log"],
                             "backup": ["/BACKUP=cleaner-bench.reg"]}[name]
                times[name].append(run(cleaner, *arguments)[0])
                if present and entry_keys() != 0:
                    fail(f"entry keys survived the run {name} /LOG")
                if name == "with":
                    size, expected, closing = check_log(log_path, present)
                elif os.path.exists(log_path):
                    fail("a run without /LOG wrote a log")
                if name == "backup":
                    backup_size = check_backup(backup_path)
                elif os.path.exists(backup_path):
                    fail("a run without /BACKUP wrote a backup")
        ratio = statistics.median(w / o for w, o in zip(times["with"], times["without"]))
        print(f" {'every entry key present' if present else 'no entry key present'}")
        print(f"  {'cleaner.exe /LOG':<46} {statistics.median(times['with']):10.4f} s"
              f"   {ratio:.2f}x without /LOG (target <= 1.25x)")
        print(f"  {'cleaner.exe':<46} {statistics.median(times['without']):10.4f} s")
        print(f"  log: {size} bytes; {expected}; closing line \"{closing}\"")
        if present:
            ratio = statistics.median(b / o for b, o in zip(times["backup"], times["without"]))
            print(f"  {'cleaner.exe /BACKUP':<46} {statistics.median(times['backup']):10.4f} s"
                  f"   {ratio:.2f}x without /BACKUP (target <= 2x)")
            print(f"  backup: {backup_size} bytes; every entry key once")
finally:
    for tid, cpus in saved.items():
        try:
            os.sched_setaffinity(tid, cpus)
        except OSError:
            pass
    shutil.rmtree(work, ignore_errors=True)
