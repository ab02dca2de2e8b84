"""Times whole runs of cleaner.exe on a scripts list of 200,000 records with /LOG
against the same run without it, process against process under Wine, alternating
round by round, with no entry key present and with every one present (rebuilt
before each run, untimed). The program and the prefix's wineserver run pinned to
one CPU: unpinned, every registry call wakes the other CPU and the times swing by
the minute. Checks that each run removed what it should and that the log holds
the lines it should."""

import atexit
import os
import re
import shutil
import statistics
import sys
import tempfile

from pinned import Pinned

prefix, cleaner, bench, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
cpu = int(os.environ.get("BENCH_CPU", "1"))
records = 200000
quiet_lines = 100  # absent or skipped lines written for one scripts list
pinned = Pinned("log_run", prefix, cpu)
fail = pinned.fail


def run(exe, *arguments):
    return pinned.run(exe, *arguments, cwd=work)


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


work = tempfile.mkdtemp()
atexit.register(shutil.rmtree, work, True)
os.makedirs(os.path.join(work, "Scripts"))
with open(os.path.join(work, "Scripts", "Scripts.ini"), "wb") as scripts:
    scripts.write(b"".join(b"BenchEntry%d\r\nres://bench.dll/x\r\n" % i for i in range(records)))
log_path = os.path.join(work, "cleaner-bench.log")

with pinned:
    print(f"\nWhole runs with /LOG, scripts list of {records} records (medians of {rounds} "
          f"rounds; cleaner.exe and wineserver pinned to CPU {cpu})")
    if entry_keys() != 0:
        run(cleaner)  # what an interrupted run left
        if entry_keys() != 0:
            fail("entry keys are left from an earlier run")
    for present in (False, True):
        times = {"without": [], "with": []}
        size, expected, closing = 0, "", ""
        for round_ in range(rounds):
            order = ["without", "with"] if round_ % 2 == 0 else ["with", "without"]
            for name in order:
                if present and entry_keys(records) != records:
                    fail("the entry keys were not all created")
                if os.path.exists(log_path):
                    os.remove(log_path)
                arguments = ["/LOG=cleaner-bench.log"] if name == "with" else []
                times[name].append(run(cleaner, *arguments)[0])
                if present and entry_keys() != 0:
                    fail(f"entry keys survived the run {name} /LOG")
                if name == "with":
                    size, expected, closing = check_log(log_path, present)
                elif os.path.exists(log_path):
                    fail("a run without /LOG wrote a log")
        ratio = statistics.median(w / o for w, o in zip(times["with"], times["without"]))
        print(f" {'every entry key present' if present else 'no entry key present'}")
        print(f"  {'cleaner.exe /LOG':<46} {statistics.median(times['with']):10.4f} s"
              f"   {ratio:.2f}x without /LOG (target <= 1.25x)")
        print(f"  {'cleaner.exe':<46} {statistics.median(times['without']):10.4f} s")
        print(f"  log: {size} bytes; {expected}; closing line \"{closing}\"")
