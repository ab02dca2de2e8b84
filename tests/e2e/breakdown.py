"""Where an end-to-end file's time goes: runs one test module as its CTest test
does, and sums the wall and processor time of each kind of step.

    python3 breakdown.py test_hostile [unittest names...]

Run it from tests/e2e with the environment CTest gives the test (ctest
--show-only=json-v1 lists it; E2E_LOGGED=1 for the logged variant), on a prefix
that runs (tests/wine/wine-prefix copy TEMPLATE PREFIX). A step's processor time is
that of its processes and of the prefix's wineserver meanwhile; "python" is the
harness's own work outside the steps (fixtures, parsing, checks)."""

import collections
import os
import resource
import subprocess
import sys
import time
import unittest

import harness


def server_processes():
    """The prefix's wineserver: the process whose folder is the server folder
    named after the prefix's device and inode."""
    st = os.stat(harness.PREFIX)
    folder = f"/server-{st.st_dev:x}-{st.st_ino:x}"
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/cwd").endswith(folder):
                found.append(pid)
        except OSError:
            pass
    return found


def server_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def usage_seconds(who):
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def kind(command):
    """The kind of step a command is."""
    text = " ".join(map(str, command))
    for needle, name in (("regsnap", "snapshots: regsnap"), ("regput", "fixtures: regput"),
                         ("regacl", "fixtures: regacl"), ("cleanup.reg", "fixtures: cleanup"),
                         ("fixture.reg", "fixtures: reg import"), ("hiddenrun", "program"),
                         ("cleaner.exe", "program"), ("wine-prefix", "prefix")):
        if needle in text:
            return name
    return "other: " + os.path.basename(str(command[0]))


def main():
    harness.prepare_prefix()
    server = server_processes()
    wall = collections.defaultdict(float)
    cpu = collections.defaultdict(float)
    count = collections.Counter()

    def measured(name, function):
        def run(*args, **kwargs):
            started = (time.monotonic(), usage_seconds(resource.RUSAGE_CHILDREN),
                       usage_seconds(resource.RUSAGE_SELF), server_seconds(server))
            try:
                return function(*args, **kwargs)
            finally:
                key = name(*args) if callable(name) else name
                wall[key] += time.monotonic() - started[0]
                cpu[key] += (usage_seconds(resource.RUSAGE_CHILDREN) - started[1]
                             + usage_seconds(resource.RUSAGE_SELF) - started[2]
                             + server_seconds(server) - started[3])
                count[key] += 1
        return run

    subprocess.run = measured(lambda command, *_: kind(command), subprocess.run)
    harness.parse_hive = measured("snapshots: parsing", harness.parse_hive)
    started = (time.monotonic(), usage_seconds(resource.RUSAGE_CHILDREN),
               usage_seconds(resource.RUSAGE_SELF), server_seconds(server))
    unittest.main(module=sys.argv[1], argv=[sys.argv[0], *sys.argv[2:]], exit=False,
                  verbosity=0)
    total_wall = time.monotonic() - started[0]
    total_cpu = (usage_seconds(resource.RUSAGE_CHILDREN) - started[1]
                 + usage_seconds(resource.RUSAGE_SELF) - started[2]
                 + server_seconds(server) - started[3])
    print(f"{sys.argv[1]}{' (logged)' if harness.LOGGED else ''}: {total_wall:.1f} s, "
          f"processor {total_cpu:.1f} s")
    for key in sorted(cpu, key=cpu.get, reverse=True):
        print(f"  {key:24} {count[key]:5}x  {wall[key]:6.1f} s  processor {cpu[key]:6.1f} s")
    print(f"  {'python':24}         {total_wall - sum(wall.values()):6.1f} s  "
          f"processor {total_cpu - sum(cpu.values()):6.1f} s")


if __name__ == "__main__":
    main()
