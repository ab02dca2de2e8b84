"""How often runs started together, with another process changing the registry
beside them, fail or log what is not so: a measurement, not a test.

    python3 measure_races.py [--exe CLEANER] [--rounds N] vqx|tree

with the environment CTest gives the e2e tests (E2E_PREFIX, E2E_WORK, CLEANER_EXE,
REGSNAP_EXE, REGPUT_EXE, REGRACE_EXE, WINE_DIR). Uses the e2e prefix: run it when
no e2e test of the same build runs.

vqx:  per round, the sample installation with All=1, a writer that keeps creating
      and deleting HKCR\\.vqx (default value TessalineDoc), and four runs started
      together; counts the runs that exit other than 0 or show a box.
tree: per round, the sample installation with 20,000 keys under HKCR\\TessalineDoc
      and two runs started together, each with its own log; counts the logs with a
      partly or kept line for a key that is gone after the runs.
"""

import argparse
import os
import shutil
import tempfile

import harness
from harness import (CLEANER_EXE, FIXTURE_ROOTS, REGPUT_EXE, WORK, delete_keys, hive_path,
                     import_keys, read_log, run32, to_windows)
from racing import Writer, big_tree, run_together
from sample import INSTALLATION, MENU_EXT, SCRIPTS

CLEANUP = [hive_path(k) for k in FIXTURE_ROOTS + [MENU_EXT + name for name in (
    "1.Protect with Mervane", "2.Decode with Mervane", "1.Translate", "3.Protect with Mervane")]
    + ["HKU\\.DEFAULT\\Software\\Zorvik"]]


def install(folder, exe, tree=False):
    app = os.path.join(folder, "app")
    work = os.path.join(folder, "work")
    os.makedirs(os.path.join(work, "Scripts"))
    os.makedirs(app)
    shutil.copyfile(exe, os.path.join(app, "cleaner.exe"))
    with open(os.path.join(app, "config.ini"), "wb") as f:
        f.write(b"[Config]\r\nAll=1\r\n")
    with open(os.path.join(work, "Scripts", "Scripts.ini"), "wb") as f:
        f.write(SCRIPTS)
    import_keys(INSTALLATION, folder)
    if tree:
        lines = os.path.join(folder, "tree.txt")
        with open(lines, "w", encoding="ascii", newline="\n") as f:
            f.write(big_tree("HKCR\\TessalineDoc", 200, 100))
        result = run32(REGPUT_EXE, [to_windows(lines)], cwd=folder)
        assert result.returncode == 0, result.stderr
    return os.path.join(app, "cleaner.exe"), work


def key_exists(friendly):
    return harness.reg("query", hive_path(friendly), check=False).returncode == 0


def vqx_round(folder, exe):
    exe, work = install(folder, exe)
    with Writer("recreate", "HKCR\\.vqx", folder, "TessalineDoc") as writer:
        runs = run_together(exe, work, [None] * 4)
    failed = [r for r in runs if r.status != 0 or r.boxes]
    return len(runs), len(failed), [b.text.splitlines()[-1] for r in failed for b in r.boxes], \
        writer.rounds


def tree_round(folder, exe):
    exe, work = install(folder, exe, tree=True)
    logs = [os.path.join(folder, f"run{n}.log") for n in (1, 2)]
    runs = run_together(exe, work, logs)
    assert [r.status for r in runs] == [0, 0], runs
    false = [[text for word, text in read_log(log)
              if word in ("partly", "kept") and not key_exists(text.split(":")[0])]
             for log in logs]
    return len(logs), sum(1 for lines in false if lines), [t for f in false for t in f][:2], None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=CLEANER_EXE)
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("scenario", choices=("vqx", "tree"))
    options = parser.parse_args()
    harness.prepare_prefix()
    os.makedirs(WORK, exist_ok=True)
    one = vqx_round if options.scenario == "vqx" else tree_round
    runs = faults = rounds_with_fault = 0
    for n in range(options.rounds):
        folder = tempfile.mkdtemp(prefix="measure-", dir=WORK)
        try:
            made, bad, texts, writes = one(folder, options.exe)
        finally:
            delete_keys(CLEANUP, folder)
            shutil.rmtree(folder, ignore_errors=True)
        runs += made
        faults += bad
        rounds_with_fault += bad > 0
        print(f"round {n + 1}: {made} runs, {bad} faulty"
              + (f", writer rounds {writes}" if writes is not None else "")
              + (f": {texts}" if texts else ""), flush=True)
    print(f"{options.scenario}: {options.rounds} rounds, {runs} runs (logs), {faults} faulty, "
          f"{rounds_with_fault} rounds with a fault")


if __name__ == "__main__":
    main()
