"""The demonstration: cleaner.exe on a sample installation of the suite."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))

import harness  # noqa: E402
from sample import INSTALLATION, SUITE_KEYS, SCRIPTS  # noqa: E402

SCENARIOS = [
    ("no config.ini: every switch at its default", None),
    ("config.ini with All=1: the protected-file type goes as well", b"[Config]\r\nAll=1\r\n"),
]


def present(keys, snapshot):
    return [k for k in keys if harness.hive_path(k).lower() in snapshot]


def main():
    harness.prepare_prefix()
    work_root = os.environ["E2E_WORK"]
    os.makedirs(work_root, exist_ok=True)
    for title, config in SCENARIOS:
        case = tempfile.mkdtemp(dir=work_root)
        app, work = os.path.join(case, "app"), os.path.join(case, "work")
        os.makedirs(app)
        os.makedirs(os.path.join(work, "Scripts"))
        exe = os.path.join(app, "cleaner.exe")
        shutil.copyfile(harness.CLEANER_EXE, exe)
        if config is not None:
            with open(os.path.join(app, "config.ini"), "wb") as f:
                f.write(config)
        with open(os.path.join(work, "Scripts", "Scripts.ini"), "wb") as f:
            f.write(SCRIPTS)
        baseline = harness.snapshot(case)
        harness.import_keys(INSTALLATION, case)
        before = harness.snapshot(case)
        result = harness.run32(exe, [], cwd=work)
        after = harness.snapshot(case)
        print(f"\n== {title}")
        for key in SUITE_KEYS:
            if harness.hive_path(key).lower() not in before:
                continue
            state = "kept   " if harness.hive_path(key).lower() in after else "REMOVED"
            print(f"  {state}  {key}")
        print(f"  exit status {result.returncode}")
        for key in [before[k][0] for k in before if k not in baseline]:
            harness.delete_key(key)
        shutil.rmtree(case, ignore_errors=True)


if __name__ == "__main__":
    main()
