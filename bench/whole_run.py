"""Times whole runs of cleaner.exe with nothing to remove against an empty GUI
program built the same way, process against process under Wine, alternating."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

prefix, cleaner, empty, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
wine_run = os.path.join(os.path.dirname(__file__), "..", "tests", "wine", "wine-run")

work = tempfile.mkdtemp()
os.makedirs(os.path.join(work, "Scripts"))
open(os.path.join(work, "Scripts", "Scripts.ini"), "wb").close()


def run(exe):
    start = time.monotonic()
    status = subprocess.run([wine_run, prefix, os.path.abspath(exe)], cwd=work,
                            stdin=subprocess.DEVNULL, capture_output=True).returncode
    seconds = time.monotonic() - start
    if status != 0:
        sys.exit(f"whole_run: {exe} exited with {status}")
    return seconds


times = {"cleaner.exe": [], "empty GUI program": []}
for round_ in range(rounds):
    order = list(times) if round_ % 2 == 0 else list(reversed(times))
    for name in order:
        times[name].append(run(cleaner if name == "cleaner.exe" else empty))
shutil.rmtree(work, ignore_errors=True)

ratio = statistics.median(c / e for c, e in zip(times["cleaner.exe"], times["empty GUI program"]))
print(f"\nWhole run with nothing to remove (medians of {rounds} rounds)")
print(f"  {'cleaner.exe':<46} {statistics.median(times['cleaner.exe']):10.4f} s"
      f"   {ratio:.2f}x empty GUI program")
print(f"  {'empty GUI program':<46} {statistics.median(times['empty GUI program']):10.4f} s")
