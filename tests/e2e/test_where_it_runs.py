"""Where uninstallers run the program, end to end: from a folder its user can write
(no library planted there loads), in a window station nobody sees (no box waits
there), under folder names the ANSI code page cannot spell and in long paths."""

import contextlib
import glob
import os
import re

from harness import (CLEANER_FALLBACK_EXE, HIDDENRUN_EXE, MARKER_DLL, PREFIX,
                     CleanerCase, box_text, loaded_by_program, reg, to_windows)
from sample import INSTALLATION, MENU_ENTRIES, MENU_EXT, SCRIPTS, SETTINGS, VERBS

ALL_VERBS = list(VERBS.values())
COMPLETE = ALL_VERBS + MENU_ENTRIES + [SETTINGS]

# What a run loads after start-up (WINEDEBUG=+loaddll): the error box's library and
# what it brings. A good run loads none of them.
AFTER_START_UP = ["user32", "gdi32", "win32u", "imm32", "version", "uxtheme", "zlib1"]
# What the loader brings in before any code of the program runs: the imported system
# libraries and theirs.
START_UP = {"cleaner.exe", "kernel32.dll", "kernelbase.dll", "ntdll.dll", "msvcrt.dll",
            "ucrtbase.dll", "advapi32.dll", "sechost.dll"}

# How long a run in a hidden window station may take before it counts as hanging.
HIDDEN_TIMEOUT_MS = 60000


def base_name(path):
    return path.rsplit("\\", 1)[-1].lower()


class PlantedLibraryTest(CleanerCase):
    @contextlib.contextmanager
    def case(self, label):
        with self.subTest(label):
            self.tearDown()
            self.setUp()
            yield

    def plant(self, names, *folders):
        """Copies the marker library into folders under each of names (+ ".dll")."""
        for folder in folders:
            os.makedirs(folder, exist_ok=True)
            for name in names:
                with open(MARKER_DLL, "rb") as src, open(os.path.join(folder, name + ".dll"),
                                                         "wb") as dst:
                    dst.write(src.read())

    def test_the_library_search_is_restricted_before_anything_loads(self):
        run = self.run_cleaner(INSTALLATION, removed=ALL_VERBS, scripts=None, status=1)
        lines = run.stderr.splitlines()
        restrict = [i for i, line in enumerate(lines)
                    if "Call KERNEL32.SetDefaultDllDirectories(00000800)" in line]
        self.assertEqual(len(restrict), 1, "LOAD_LIBRARY_SEARCH_SYSTEM32 set once")
        loaded = {base_name(p) for p in loaded_by_program("\n".join(lines[:restrict[0]]))}
        self.assertLessEqual(loaded, START_UP, "libraries loaded before the search was restricted")
        # From the program's first thread-local-storage callback: before the run-time
        # library's and before the entry point.
        callbacks = [i for i, line in enumerate(lines) if "Call TLS callback" in line]
        self.assertTrue(callbacks and callbacks[0] < restrict[0], "not in a TLS callback")
        self.assertTrue(all(i > restrict[0] for i in callbacks[1:]), "not the first TLS callback")
        self.assertErrorBox(run, "EInOutError", "Invalid filename")

    def test_no_library_planted_beside_it_or_in_its_working_directory_loads(self):
        # The shipped program, and the same program started as where the system
        # lacks SetDefaultDllDirectories. (label, names planted, failing run): a good
        # run loads nothing after start-up; a failing run is tried with each library
        # it loads planted alone, so that no planted one keeps another from loading.
        programs = [(None, "shipped"), (CLEANER_FALLBACK_EXE, "without SetDefaultDllDirectories")]
        rows = [("good run, all planted", AFTER_START_UP, False)] + [
            (f"failing run, {name}.dll planted", [name], True) for name in AFTER_START_UP]
        for exe_file, program in programs:
            for label, names, failing in rows:
                with self.case(f"{program}, {label}"):
                    self.plant(names, os.path.join(self.dir, "app"), os.path.join(self.dir, "work"))
                    overrides = ",".join(names) + "=n,b"
                    if failing:
                        run = self.run_cleaner(INSTALLATION, removed=ALL_VERBS, scripts=None,
                                               status=1, exe_file=exe_file, overrides=overrides)
                        self.assertErrorBox(run, "EInOutError", "Invalid filename")
                        expected = START_UP | {n + ".dll" for n in AFTER_START_UP}
                    else:
                        run = self.run_cleaner(INSTALLATION, removed=COMPLETE, scripts=SCRIPTS,
                                               exe_file=exe_file, overrides=overrides)
                        expected = START_UP
                    self.assertEqual(glob.glob(os.path.join(self.dir, "*", "*.loaded")), [],
                                     "a planted library ran")
                    outside = [p for p in run.loaded if not p.lower().startswith("c:\\windows\\")
                               and base_name(p) != "cleaner.exe"]
                    self.assertEqual(outside, [], "libraries from outside the system folder")
                    self.assertLessEqual({base_name(p) for p in run.loaded}, expected,
                                         "a library this test does not plant")


class HiddenWindowStationTest(CleanerCase):
    VIA = (HIDDENRUN_EXE, str(HIDDEN_TIMEOUT_MS))

    def test_a_failure_nobody_can_see_ends_at_once_in_the_event_log(self):
        run = self.run_cleaner(INSTALLATION, removed=ALL_VERBS, scripts=None, status=1, via=self.VIA)
        self.assertIn("hiddenrun: visible 0", run.stderr)
        self.assertEqual(run.boxes, [], "a box where nobody can see it")
        self.assertEqual(run.sources, ["Registration cleaner"])
        self.assertEqual(len(run.events), 1, run.stderr[-2000:])
        first, second = box_text("EInOutError", "Invalid filename")
        self.assertRegex(run.events[0], first)
        self.assertEqual(run.events[0][first.match(run.events[0]).end():], second)
        # Reported as an error (EVENTLOG_ERROR_TYPE, event 1).
        self.assertRegex(run.stderr, r"Call advapi32\.ReportEventA\(\w+,00000001,00000000,"
                                     r"00000001,00000000,00000001,")

    def test_a_good_run_in_a_hidden_window_station_reports_nothing(self):
        run = self.run_cleaner(INSTALLATION, removed=COMPLETE, scripts=SCRIPTS, via=self.VIA)
        self.assertIn("hiddenrun: visible 0", run.stderr)
        self.assertEqual((run.boxes, run.sources), ([], []))

    def test_a_failure_in_a_visible_window_station_shows_the_box_and_reports_nothing(self):
        run = self.run_cleaner(INSTALLATION, removed=ALL_VERBS, scripts=None, status=1)
        self.assertErrorBox(run, "EInOutError", "Invalid filename")
        self.assertEqual(run.sources, [])


class PathTest(CleanerCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        acp = reg("query", "HKLM\\System\\CurrentControlSet\\Control\\Nls\\CodePage", "/v",
                  "ACP").stdout.decode("latin-1")
        if not re.search(r"ACP\s+REG_SZ\s+1252", acp):
            raise AssertionError(f"the prefix's ANSI code page is not 1252: {acp!r}")

    def test_a_folder_the_code_page_cannot_spell_is_not_taken_for_its_look_alike(self):
        # The program and its config.ini (Soft=0) in a folder named A-macron, the
        # working directory under it; with and without a folder A beside it holding
        # another config.ini and another scripts list, where the ANSI calls look.
        for look_alike in (True, False):
            with self.subTest(look_alike=look_alike):
                self.tearDown()
                self.setUp()
                if look_alike:
                    other = os.path.join(self.dir, "A")
                    os.makedirs(os.path.join(other, "work", "Scripts"))
                    with open(os.path.join(other, "config.ini"), "wb") as f:
                        f.write(b"[Config]\r\nSoft=1\r\n")
                    with open(os.path.join(other, "work", "Scripts", "Scripts.ini"), "wb") as f:
                        f.write(b"Translate\r\nx\r\n")
                self.run_cleaner(INSTALLATION, removed=[v for k, v in VERBS.items() if k != "Soft"]
                                 + MENU_ENTRIES + [SETTINGS], config={"Soft": "0"},
                                 scripts=SCRIPTS, app_dir="\u0100",
                                 work_dir=os.path.join("\u0100", "work"))

    def padded(self, name, length):
        """A folder under the case's folder whose Windows path is length characters
        long, in components of at most 60."""
        left = length - len(to_windows(self.dir)) - 1
        parts = []
        while left > 61:
            parts.append(name * 60)
            left -= 61
        parts.append(name * left)
        path = os.path.join(*parts)
        self.assertEqual(len(to_windows(os.path.join(self.dir, path))), length)
        return path

    def test_long_paths(self):
        # (label, Windows path length of the program's folder, of the working
        # directory; None: a short one)
        rows = [
            # the scripts list's path passes 260 characters
            ("working directory of 250 characters", None, 250),
            # so do config.ini's and the program's own
            ("program in a folder of 300 characters", 300, 250),
        ]
        for label, app_length, work_length in rows:
            with self.subTest(label):
                self.tearDown()
                self.setUp()
                # All on shows that config.ini was read.
                self.run_cleaner(INSTALLATION,
                                 removed=COMPLETE + ["HKCR\\TessalineDoc", "HKCR\\.vqx"],
                                 config={"All": "1"}, scripts=SCRIPTS,
                                 app_dir=self.padded("p", app_length) if app_length else "app",
                                 work_dir=self.padded("w", work_length))

    def test_a_drive_root_working_directory(self):
        # Drive Q: is the working directory: the scripts list's path holds two
        # backslashes in a row, Q:\\Scripts\Scripts.ini.
        drive = os.path.join(PREFIX, "dosdevices", "q:")
        work = os.path.join(self.dir, "work")
        os.makedirs(work)
        os.symlink(work, drive)
        try:
            run = self.run_cleaner(INSTALLATION, removed=COMPLETE, scripts=SCRIPTS)
        finally:
            os.remove(drive)
        # The working directory as the program saw it: Q:\ (3 characters).
        self.assertRegex(run.stderr, r"Ret  KERNEL32\.GetCurrentDirectoryW\(\) retval=00000003 ")
