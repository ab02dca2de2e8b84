"""Runs beside others that change the registry: several runs started together on
the sample installation, a writer adding keys inside a subtree being removed, one
re-creating a key being removed, and a run terminated part way through a big tree.

Whatever the order the processes take, every run exits 0 without a box, the
registry ends as after one run (outside what the writer itself touches), and no
run's own log says a key stayed that is gone.
"""
# e2e: no logged variant
# (The runs here log, each to its own file, and are checked on that log; the
# logged variant compares a preview with the real run, which holds only on a
# registry that nobody else changes.)

import os
import shutil

from harness import (CLEANER_EXE, REGPUT_EXE, WINE_VOLATILE, CleanerCase, hive_path,
                     import_keys, read_log, registry_changes, run32, snapshot, to_windows)
from racing import Writer, big_tree, kill_part_way, run_together
from sample import DECODE_VERB, INSTALLATION, MENU_ENTRIES, SCRIPTS, SETTINGS, VERBS

CLASS = "HKCR\\TessalineDoc"
EXTENSION = "HKCR\\.vqx"
# What one run with All=1 removes from the sample installation.
REMOVED = list(VERBS.values()) + [DECODE_VERB, EXTENSION, CLASS] + MENU_ENTRIES + [SETTINGS]


def under(key, tops):
    return any(key.lower() == t.lower() or key.lower().startswith(t.lower() + "\\")
               for t in tops)


class ConcurrentTest(CleanerCase):
    logged_mode = False

    def install(self, tree=None):
        """The sample installation (and regput lines for more keys), cleaner.exe with
        All=1 and the scripts list; the registry as it then is."""
        self.app = os.path.join(self.dir, "app")
        self.work = os.path.join(self.dir, "work")
        os.makedirs(os.path.join(self.work, "Scripts"))
        os.makedirs(self.app)
        self.exe = os.path.join(self.app, "cleaner.exe")
        shutil.copyfile(CLEANER_EXE, self.exe)
        with open(os.path.join(self.app, "config.ini"), "wb") as f:
            f.write(b"[Config]\r\nAll=1\r\n")
        with open(os.path.join(self.work, "Scripts", "Scripts.ini"), "wb") as f:
            f.write(SCRIPTS)
        import_keys(INSTALLATION, self.dir)
        if tree is not None:
            lines = os.path.join(self.dir, "tree.txt")
            with open(lines, "w", encoding="ascii", newline="\n") as f:
                f.write(tree)
            result = run32(REGPUT_EXE, [to_windows(lines)], cwd=self.dir)
            self.assertEqual(result.returncode, 0, result.stderr)
        before = snapshot(self.dir)
        added = [before[k][0] for k in before
                 if k not in self.baseline and not k.startswith(WINE_VOLATILE)]
        self.added = [k for k in added
                      if not any(k.lower().startswith(a.lower() + "\\") for a in added)]
        return before

    def logs(self, count):
        return [os.path.join(self.dir, f"run{n}.log") for n in range(count)]

    def assertEndsAsAfterOneRun(self, before, writer_tops=()):
        """Exactly the removed subtrees went; inside writer_tops, which a writer
        changes, anything may be."""
        after = snapshot(self.dir)
        tops = [hive_path(t) for t in REMOVED]
        writer = [hive_path(t) for t in writer_tops]
        expected = {p for k, (p, _) in before.items() if under(p, tops) and not under(p, writer)}
        gone, new, changed = (
            {p for p in keys if not under(p, writer)}
            for keys in registry_changes(before, after))
        self.assertEqual(sorted(gone - expected), [], "removed keys it should have kept")
        self.assertEqual(sorted(expected - gone), [], "kept keys it should have removed")
        self.assertEqual(sorted(new), [], "added keys")
        self.assertEqual(sorted(changed), [], "changed values")
        return after

    def assertRunsWent(self, runs):
        self.assertEqual([(r.status, r.boxes, r.stdout) for r in runs],
                         [(0, [], b"")] * len(runs))

    def assertLogsTrue(self, logs, after):
        """Each log, read alone: whole lines, and a key it says stayed is there."""
        for log in logs:
            lines = read_log(log)
            self.assertEqual((lines[0][0], lines[-1][0]), ("start", "end"), log)
            for word, text in lines:
                if word in ("partly", "kept"):
                    key = hive_path(text.split(": ", 1)[0]).lower()
                    self.assertTrue(key in after, f"{os.path.basename(log)} says it stayed: {text}")

    def test_runs_started_together_each_do_one_runs_work(self):
        before = self.install()
        logs = self.logs(4)
        runs = run_together(self.exe, self.work, logs)
        self.assertRunsWent(runs)
        after = self.assertEndsAsAfterOneRun(before)
        self.assertLogsTrue(logs, after)
        # Nothing refuses them: no run may say anything stayed.
        for log in logs:
            self.assertEqual([t for w, t in read_log(log) if w in ("partly", "kept")], [], log)

    def test_two_runs_started_together_on_a_big_tree(self):
        # Each lists keys the other deletes before it gets to them.
        before = self.install(big_tree(CLASS, 200, 100))
        logs = self.logs(2)
        runs = run_together(self.exe, self.work, logs)
        self.assertRunsWent(runs)
        after = self.assertEndsAsAfterOneRun(before)
        self.assertLogsTrue(logs, after)

    def test_runs_beside_a_writer_recreating_the_extension(self):
        before = self.install()
        logs = self.logs(4)
        with Writer("recreate", EXTENSION, self.dir, "TessalineDoc") as writer:
            runs = run_together(self.exe, self.work, logs)
        self.assertGreater(writer.rounds, 0)
        self.assertRunsWent(runs)
        # The writer deletes the extension key as it stops: it ends gone.
        after = self.assertEndsAsAfterOneRun(before)
        self.assertLogsTrue(logs, after)

    def test_a_run_beside_a_writer_adding_keys_inside_the_class(self):
        before = self.install()
        logs = self.logs(1)
        with Writer("grow", CLASS, self.dir) as writer:
            runs = run_together(self.exe, self.work, logs)
        self.assertGreater(writer.rounds, 0)
        self.assertRunsWent(runs)
        after = self.assertEndsAsAfterOneRun(before, writer_tops=[CLASS])
        self.assertLogsTrue(logs, after)
        # The writer never creates the class key itself: the log's word for it is
        # what became of it.
        removal = [(w, t) for w, t in read_log(logs[0]) if t.startswith(CLASS + ":")]
        self.assertEqual(len(removal), 1, removal)
        self.assertEqual(removal[0][0] == "removed", hive_path(CLASS).lower() not in after,
                         removal)

    def test_a_run_terminated_part_way_then_another_leave_what_one_run_leaves(self):
        before = self.install(big_tree(CLASS, 200, 100))
        killed = kill_part_way(CLASS, self.exe, [], self.work)
        self.assertEqual(killed.returncode, 0, (killed.stdout, killed.stderr))
        word, had, has = killed.stdout.split()
        self.assertEqual(word, b"killed")
        self.assertLess(0, int(has))
        self.assertLess(int(has), int(had))
        logs = self.logs(1)
        runs = run_together(self.exe, self.work, logs)
        self.assertRunsWent(runs)
        after = self.assertEndsAsAfterOneRun(before)
        self.assertLogsTrue(logs, after)
