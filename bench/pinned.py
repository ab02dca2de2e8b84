"""Whole runs of Windows programs under Wine, timed as processes pinned to one CPU
with the prefix's wineserver: unpinned, every registry call wakes the other CPU and
the times swing by the minute. Used by bench/log_run.py and bench/backup_run.py."""

import os
import subprocess
import sys
import time

WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wine",
                        "wine-run")


class Pinned:
    """A prefix whose wineserver (all its threads) is pinned to cpu while the block
    runs; run() runs a program pinned to the same CPU. what names the caller in
    failures."""

    def __init__(self, what, prefix, cpu):
        self.what, self.prefix, self.cpu = what, prefix, cpu
        self.saved = {}

    def fail(self, message):
        sys.exit(f"{self.what}: {message}")

    def wineserver_pids(self):
        """The prefix's wineserver: its working directory is the server folder named
        after the prefix's device and inode."""
        info = os.stat(self.prefix)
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

    def __enter__(self):
        pids = self.wineserver_pids()
        if len(pids) != 1:
            self.fail(f"expected one wineserver for {self.prefix}, found {len(pids)}")
        for tid in map(int, os.listdir(f"/proc/{pids[0]}/task")):
            self.saved[tid] = os.sched_getaffinity(tid)
            os.sched_setaffinity(tid, {self.cpu})
        return self

    def __exit__(self, *exc):
        for tid, cpus in self.saved.items():
            try:
                os.sched_setaffinity(tid, cpus)
            except OSError:
                pass
        return False

    def run(self, exe, *arguments, cwd):
        """Runs exe to its end; its seconds and standard output. A status other than
        0 is a failure."""
        start = time.monotonic()
        done = subprocess.run(["taskset", "-c", str(self.cpu), WINE_RUN, self.prefix,
                               os.path.abspath(exe), *arguments], cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            self.fail(f"{exe} {' '.join(arguments)} exited with {done.returncode}")
        return seconds, done.stdout.decode(errors="replace")
