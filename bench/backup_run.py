"""Times whole runs of cleaner.exe with /BACKUP=FILE against the same run without it,
process against process under Wine, alternating round by round, on two removals:
the wide tree (one entry key with 20,000 subkeys, a value each) and a scripts list
of 200,000 records whose every entry key exists. The keys are created again before
each run, untimed, and counted after it (none may stay). The program and the
prefix's wineserver run pinned to one CPU (bench/pinned.py). Each backup is
checked: the header, one key line for every key removed, and the value lines."""

import atexit
import os
import shutil
import statistics
import sys
import tempfile

from pinned import Pinned

prefix, cleaner, bench, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
cpu = int(os.environ.get("BENCH_CPU", "1"))
wide_keys = 20000
records = 200000
pinned = Pinned("backup_run", prefix, cpu)
fail = pinned.fail
HEADER = "\ufeffWindows Registry Editor Version 5.00\r\n\r\n"
MENU_EXT = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\MenuExt\\"


def keys(part, count=0):
    """Creates count keys of the part (wide: subkeys of the entry key; entries: entry
    keys); returns how many keys the part has (wide: the entry key and its subkeys)."""
    return int(pinned.run(bench, str(count), part, cwd=work)[1].split()[-1])


def check_backup(path, removed, values):
    """The backup's size, or a failure: the header, then removed key lines in the
    order of the removal and values value lines."""
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("utf-16-le")
    if not text.startswith(HEADER):
        fail(f"the backup does not begin with the header: {text[:60]!r}")
    lines = text[len(HEADER):].split("\r\n")
    key_lines = [line for line in lines if line.startswith("[")]
    if len(key_lines) != removed or not all(line.startswith(MENU_EXT) for line in key_lines):
        fail(f"the backup holds {len(key_lines)} key lines for {removed} keys removed")
    value_lines = sum(line == '"v"="value"' for line in lines)
    if value_lines != values:
        fail(f"the backup holds {value_lines} value lines for {values} values removed")
    return len(data)


work = tempfile.mkdtemp()
atexit.register(shutil.rmtree, work, True)
os.makedirs(os.path.join(work, "Scripts"))
scripts_path = os.path.join(work, "Scripts", "Scripts.ini")
backup_path = os.path.join(work, "cleaner-bench.reg")
# (row, scripts list, part of bench.exe that creates the keys, how many it creates,
# keys removed, values removed)
rows = [
    (f"wide deletion ({wide_keys:,} subkeys with a value each)", b"BenchWide\r\nx\r\n",
     "wide", wide_keys, wide_keys + 1, wide_keys),
    (f"scripts list, {records:,} records, every entry key present",
     b"".join(b"BenchEntry%d\r\nres://bench.dll/x\r\n" % i for i in range(records)),
     "entries", records, records, 0),
]

with pinned:
    print(f"\nWhole runs with /BACKUP (medians of {rounds} rounds; cleaner.exe and wineserver "
          f"pinned to CPU {cpu})")
    for part in ("wide", "entries"):
        if keys(part) != 0:
            pinned.run(cleaner, cwd=work)  # what an interrupted run left
            if keys(part) != 0:
                fail(f"{part} keys are left from an earlier run")
    for label, scripts, part, count, removed, values in rows:
        with open(scripts_path, "wb") as f:
            f.write(scripts)
        times = {"without": [], "with": []}
        size = 0
        for round_ in range(rounds):
            order = ["without", "with"] if round_ % 2 == 0 else ["with", "without"]
            for name in order:
                if keys(part, count) != removed:
                    fail(f"the {part} keys were not all created")
                if os.path.exists(backup_path):
                    os.remove(backup_path)
                arguments = ["/BACKUP=cleaner-bench.reg"] if name == "with" else []
                times[name].append(pinned.run(cleaner, *arguments, cwd=work)[0])
                if keys(part) != 0:
                    fail(f"{part} keys survived the run {name} /BACKUP")
                if name == "with":
                    size = check_backup(backup_path, removed, values)
                elif os.path.exists(backup_path):
                    fail("a run without /BACKUP wrote a backup")
        ratio = statistics.median(w / o for w, o in zip(times["with"], times["without"]))
        print(f" {label}")
        print(f"  {'cleaner.exe /BACKUP':<46} {statistics.median(times['with']):10.4f} s"
              f"   {ratio:.2f}x without /BACKUP (target <= 2x)")
        print(f"  {'cleaner.exe':<46} {statistics.median(times['without']):10.4f} s")
        print(f"  backup: {size:,} bytes; {removed:,} keys, {values:,} values")
