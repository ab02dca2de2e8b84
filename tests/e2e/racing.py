"""Several cleaner.exe processes at once, and another process changing the registry
beside them (tools/regrace.cpp): what test_concurrent.py and measure_races.py share."""

import os
import subprocess
import time
from dataclasses import dataclass

from harness import (PREFIX, RELAY_BOX, RUN_DEBUG, WINE_DIR, Box, hive_path, regput_file,
                     run32, to_windows, unescape, wine_env)

REGRACE_EXE = os.environ.get("REGRACE_EXE", "")

# No wait for a helper or a run is longer than this.
WAIT = 120


def wine_command(exe, args):
    return [os.path.join(WINE_DIR, "wine-run"), PREFIX, exe, *args]


@dataclass
class Finished:
    status: int
    boxes: list
    stdout: bytes


def start(exe, args, cwd, trace_path):
    """Starts a 32-bit Windows program with the run trace (boxes) going to trace_path."""
    with open(trace_path, "wb") as trace:
        return subprocess.Popen(wine_command(exe, args), cwd=cwd, env=wine_env(WINEDEBUG=RUN_DEBUG),
                                stdout=subprocess.PIPE, stderr=trace, stdin=subprocess.DEVNULL)


def finish(process, trace_path):
    stdout, _ = process.communicate(timeout=WAIT)
    with open(trace_path, "rb") as f:
        trace = f.read().decode("latin-1")
    boxes = [Box(int(m.group(1), 16), unescape(m.group(2)), unescape(m.group(3)),
                 int(m.group(4), 16)) for m in RELAY_BOX.finditer(trace)]
    return Finished(process.returncode, boxes, stdout)


def run_together(exe, work, logs, args=()):
    """Starts one run per log path (None: no log) at once and waits for them all."""
    processes = []
    for n, log in enumerate(logs):
        trace = os.path.join(work, f"trace{n}.txt")
        arguments = ([f"/LOG={to_windows(log)}"] if log else []) + list(args)
        processes.append((start(exe, arguments, work, trace), trace))
    return [finish(p, t) for p, t in processes]


class Writer:
    """regrace recreate or grow on a friendly key path, from before the runs start
    until after they end: enter waits until it has made its first round, exit
    stops it and waits for it (at most WAIT seconds in all)."""

    def __init__(self, mode, friendly, folder, value=None):
        root, _, path = hive_path(friendly).partition("\\")
        self.ready = os.path.join(folder, f"{mode}.ready")
        self.stop = os.path.join(folder, f"{mode}.stop")
        for name in (self.ready, self.stop):
            if os.path.exists(name):
                os.remove(name)
        self.args = [mode, root, path] + ([value] if mode == "recreate" else []) + [
            to_windows(self.ready), to_windows(self.stop), str(WAIT * 1000)]
        self.folder = folder
        self.rounds = None

    def __enter__(self):
        self.process = subprocess.Popen(wine_command(REGRACE_EXE, self.args), cwd=self.folder,
                                        env=wine_env(), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT
        while not os.path.exists(self.ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"regrace {self.args[0]} did not start: "
                                     f"{self.process.communicate()}")
            time.sleep(0.01)
        return self

    def __exit__(self, *exc):
        with open(self.stop, "wb"):
            pass
        out, err = self.process.communicate(timeout=WAIT)
        if self.process.returncode != 0:
            raise AssertionError(f"regrace failed: {out!r} {err!r}")
        self.rounds = int(out.split()[0])
        return False


def kill_part_way(friendly, exe, args, cwd):
    """Runs exe and terminates it once key friendly has lost a subkey: the output of
    regrace kill (its exit status and "killed BEFORE AFTER")."""
    root, _, path = hive_path(friendly).partition("\\")
    return run32(REGRACE_EXE, ["kill", root, path, str(WAIT * 1000), to_windows(exe), *args],
                 cwd=cwd)


def big_tree(friendly, branches, leaves):
    """Fixture lines for regput: friendly with branches keys L0000... of leaves keys each."""
    keys = {}
    for b in range(branches):
        for leaf in range(leaves):
            keys[f"{friendly}\\L{b:04}\\K{leaf:04}"] = {}
    return regput_file(keys)
