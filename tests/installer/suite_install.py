"""The sample suite installers of examples/, built with the real tools and run
silently under Wine in a prefix of their own.

Every install and uninstall is guarded by whole-registry snapshots (the e2e
harness's snapshot and parse_hive): the uninstall must remove exactly the suite's
keys, and change nothing else but the installer's own bookkeeping keys, which each
installer lists."""

import os
import re
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
from harness import WINE_VOLATILE, hive_path, reg, snapshot, to_windows  # noqa: E402

SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
EXAMPLES = os.path.join(SOURCE, "examples")
WORK = os.environ.get("INSTALLER_WORK", "")

# The classes the four extensions have on Windows; a fresh Wine prefix lacks some.
SYSTEM_CLASSES = {
    "HKCR\\.exe": {"@": "exefile"},
    "HKCR\\exefile\\Shell\\open\\command": {"@": '"%1" %*'},
    "HKCR\\.txt": {"@": "txtfile"},
    "HKCR\\txtfile\\Shell\\open\\command": {"@": "notepad.exe %1"},
    "HKCR\\.doc": {"@": "docfile"},
    "HKCR\\docfile\\Shell\\open\\command": {"@": "wordpad.exe %1"},
    "HKCR\\.rtf": {"@": "rtffile"},
    "HKCR\\rtffile\\Shell\\open\\command": {"@": "wordpad.exe %1"},
}

MENU_EXT = "HKCU\\Software\\Microsoft\\Internet Explorer\\MenuExt\\"
VERBS = ["HKCR\\exefile\\Shell\\CodeSoft", "HKCR\\txtfile\\Shell\\CodeTxt",
         "HKCR\\docfile\\Shell\\CodeWord", "HKCR\\rtffile\\Shell\\CodeRTF"]
FILE_TYPE = ["HKCR\\.vqx", "HKCR\\TessalineDoc"]
MENU_ENTRIES = [MENU_EXT + "1.Protect with Mervane", MENU_EXT + "2.Decode with Mervane"]
SETTINGS = ["HKU\\.DEFAULT\\Software\\Zorvik\\Mervane"]
# What the program removes before it reads the scripts list, and the rest.
BEFORE_LIST = VERBS + FILE_TYPE
SUITE_KEYS = BEFORE_LIST + MENU_ENTRIES + SETTINGS

# cleaner.exe's own calls, traced in every process of a run: its thread is the one
# that reads the section Config of config.ini with GetPrivateProfileStringW (an
# installer may read profiles of its own).
RELAY_CALLS = "kernel32.GetPrivateProfileStringW;kernel32.ExitProcess;user32.MessageBoxA"
RELAY_CALL = re.compile(r"^([0-9a-f]{4}):Call (\w+)\.(\w+)\(([^)]*)\)", re.M)


def hive_paths(friendly):
    """Where a key of the suite may lie in the saved hives: classes written by a
    32-bit package through Wine's 64-bit msiexec land under Wow6432Node."""
    path = hive_path(friendly)
    classes = "HKLM\\Software\\Classes\\"
    if path.startswith(classes):
        return [path, classes + "Wow6432Node\\" + path[len(classes):]]
    return [path]


def under(key, roots):
    return any(key == r or key.startswith(r + "\\") for r in roots)


def cleaner_runs(trace):
    """cleaner.exe's runs in a relay trace: [(exit status, [error box texts])]."""
    threads = {}
    for tid, _, function, args in RELAY_CALL.findall(trace):
        if function == "GetPrivateProfileStringW" and 'L"Config"' in args:
            threads.setdefault(tid, [None, []])
        elif tid in threads and function == "MessageBoxA":
            threads[tid][1].append(args)
        elif tid in threads and function == "ExitProcess":
            threads[tid][0] = int(args, 16)
    return [tuple(run) for run in threads.values()]


class InstallerTests:
    """The cases every installer passes, mixed into a unittest.TestCase. A subclass
    sets BOOKKEEPING (hive paths, lower case, of the keys the installer engine keeps
    for itself), INSTALL_DIR (the install folder under drive_c), FAILED_STATUS (the
    uninstaller's exit status when cleaner.exe fails) and LEFT_FILES (what stays in
    the install folder after an uninstall), and implements build, run_install and
    run_uninstall."""

    BOOKKEEPING = ()
    INSTALL_DIR = ""
    FAILED_STATUS = None
    LEFT_FILES = []

    @classmethod
    def setUpClass(cls):
        if not (harness.PREFIX and harness.REGSNAP_EXE and harness.WINE_DIR and WORK
                and os.environ.get("CLEANER_EXE")):
            raise unittest.SkipTest("run through CTest, which sets the environment")
        harness.prepare_prefix()
        reg("add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/d", RELAY_CALLS, "/f")
        cls.work = os.path.join(WORK, cls.__name__)
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        harness.import_keys(SYSTEM_CLASSES, cls.work)
        cls.package = cls.build(os.environ["CLEANER_EXE"], cls.work)

    def setUp(self):
        self.folder = os.path.join(harness.PREFIX, "drive_c", self.INSTALL_DIR)
        shutil.rmtree(self.folder, ignore_errors=True)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_uninstall_removes_exactly_the_suite_keys(self):
        _, installed = self.install()
        status, runs = self.run_uninstall()
        self.assertEqual(runs, [(0, [])], "cleaner.exe's exit status and boxes")
        self.assertEqual(status, 0, "the uninstaller's exit status")
        self.check_uninstall(installed, SUITE_KEYS, [], bookkeeping_gone=True)
        self.assertEqual(self.files_left(), self.LEFT_FILES)

    def test_a_missing_scripts_list_fails_and_keeps_the_files(self):
        _, installed = self.install()
        listing = os.path.join(self.folder, "Scripts", "Scripts.ini")
        with open(listing, "rb") as f:
            saved = f.read()
        os.remove(listing)
        status, runs = self.run_uninstall()
        self.assertEqual(len(runs), 1, runs)
        exit_status, boxes = runs[0]
        self.assertEqual(exit_status, 1, "cleaner.exe's exit status")
        self.assertEqual(len(boxes), 1, boxes)
        self.assertIn("EInOutError", boxes[0])
        self.assertEqual(status, self.FAILED_STATUS, "the uninstaller's exit status")
        # The verbs and the file type went before the program read the list; the
        # menu entries, the settings, the bookkeeping and every file stay.
        failed = self.check_uninstall(installed, BEFORE_LIST, MENU_ENTRIES + SETTINGS,
                                      bookkeeping_gone=False)
        self.assertEqual(self.files_left(), sorted(["Scripts", "cleaner.exe", "config.ini"]
                                                   + self.LEFT_FILES))
        # With the list back, the uninstall runs again and completes: the keys the
        # first run removed are missing now, which is no error.
        with open(listing, "wb") as f:
            f.write(saved)
        status, runs = self.run_uninstall()
        self.assertEqual(runs, [(0, [])], "cleaner.exe's exit status and boxes")
        self.assertEqual(status, 0, "the second uninstall's exit status")
        self.check_uninstall(failed, MENU_ENTRIES + SETTINGS, [], bookkeeping_gone=True)
        self.assertEqual(self.files_left(), self.LEFT_FILES)

    def trace_runs(self, stderr):
        return cleaner_runs(stderr.decode("latin-1"))

    def files_left(self):
        return sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else []

    def diff(self, before, after):
        """(gone, new, changed) hive paths, lower case, past Wine's own volatile keys."""
        gone = {k for k in before if k not in after and not k.startswith(WINE_VOLATILE)}
        new = {k for k in after if k not in before and not k.startswith(WINE_VOLATILE)}
        changed = {k for k in after if k in before and before[k][1] != after[k][1]
                   and not k.startswith(WINE_VOLATILE)}
        return gone, new, changed

    def suite_roots(self, state, friendly_keys):
        """The hive paths (lower case) of friendly_keys in state; each must be there."""
        roots = []
        for key in friendly_keys:
            found = [p.lower() for p in hive_paths(key) if p.lower() in state]
            self.assertEqual(len(found), 1, f"{key}: {found}")
            roots += found
        return roots

    def bookkeeping(self, keys):
        return {k for k in keys if under(k, self.BOOKKEEPING)}

    def install(self):
        """Installs the package; returns the snapshots before and after."""
        before = snapshot(self.work)
        self.assertEqual(self.run_install(), 0, "the install's exit status")
        after = snapshot(self.work)
        gone, new, changed = self.diff(before, after)
        self.assertEqual(sorted(gone), [], "the install removed keys")
        suite = self.suite_roots(after, SUITE_KEYS)
        # Besides the suite's keys, the install adds only the engine's bookkeeping
        # and the keys above either (a class's Shell key, say).
        other = {k for k in new - self.bookkeeping(new) if not under(k, suite)
                 and not any(s.startswith(k + "\\") for s in suite + list(self.BOOKKEEPING))}
        self.assertEqual(sorted(other), [], "the install added keys outside the suite's")
        self.assertEqual(sorted(changed - self.bookkeeping(changed)), [],
                         "the install changed values outside its bookkeeping")
        for name in ("cleaner.exe", "config.ini", os.path.join("Scripts", "Scripts.ini")):
            self.assertTrue(os.path.isfile(os.path.join(self.folder, name)), name)
        return before, after

    def check_uninstall(self, installed, removed_keys, kept_keys, bookkeeping_gone):
        """Snapshots the registry after an uninstall; checks that exactly the subtrees
        of removed_keys went away, that kept_keys are there, and that nothing else
        changed but the bookkeeping (which the uninstall removes or keeps whole)."""
        after = snapshot(self.work)
        gone, new, changed = self.diff(installed, after)
        removed = self.suite_roots(installed, removed_keys)
        expected = {k for k in installed if under(k, removed)}
        if bookkeeping_gone:
            self.assertNotEqual(self.bookkeeping(gone), set(), "kept its bookkeeping")
            expected |= self.bookkeeping(gone)
        else:
            self.assertEqual(sorted(self.bookkeeping(gone | new | changed)), [],
                             "changed its bookkeeping")
        self.assertEqual(sorted(gone - expected), [], "removed keys it should have kept")
        self.assertEqual(sorted(expected - gone), [], "kept keys it should have removed")
        self.assertEqual(sorted(new - self.bookkeeping(new)), [], "added keys")
        self.assertEqual(sorted(changed - self.bookkeeping(changed)), [], "changed values")
        for key in self.suite_roots(installed, kept_keys):
            self.assertIn(key, after)
        return after

    # Implemented by each installer.
    @classmethod
    def build(cls, cleaner_exe, work):
        """Builds the package in work; returns its path."""
        raise NotImplementedError

    def run_install(self):
        """Installs silently; returns the exit status."""
        raise NotImplementedError

    def run_uninstall(self):
        """Uninstalls silently; returns (the exit status, cleaner_runs of its trace)."""
        raise NotImplementedError
