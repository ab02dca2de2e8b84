"""The sample suite installers of examples/, built with the real tools and run
silently under Wine in a prefix of their own.

Every install and uninstall is guarded by whole-registry snapshots (the e2e
harness's snapshot and parse_hive): the uninstall must remove exactly the suite's
keys, and change nothing else but the installer's own bookkeeping keys, which each
installer lists. Each uninstaller asks cleaner.exe for a log and a backup in the
temporary folder of the user who uninstalls; the log must name what the
uninstaller passed, each key removed, a failure when there is one, and the exit
status; the backup must hold exactly the keys the run removed. When cleaner.exe
fails, the uninstaller imports the backup, and the whole registry must be as it
was installed."""

import os
import re
import shutil
import subprocess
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
# The keys that the log names on its removed lines: the file type's verb goes
# before the file type's own keys.
LOGGED_BEFORE_LIST = VERBS + ["HKCR\\TessalineDoc\\Shell\\VqxUnCode"] + FILE_TYPE

# The log the uninstallers ask for, in the temporary folder of the user who
# uninstalls; every line is a stamp, a word and a text, ended by CR LF.
LOG_NAME = "cleaner.log"
LOG_LINE = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\t([a-z-]+)\t(.*)")
BOM = b"\xef\xbb\xbf"

# The backup the uninstallers ask for, beside the log: a registry file, read by
# the e2e harness's parse_reg_file.
BACKUP_NAME = "cleaner-backup.reg"
# An earlier uninstall's backup, well formed, naming a key the suite never had: an
# uninstaller that left it in place would have cleaner.exe append to it, and its
# rollback would make this key.
STALE_KEY = "HKCU\\Software\\Zorvik\\Stale"
STALE_BACKUP = harness.REG_FILE_HEADER + ("[HKEY_CURRENT_USER\\Software\\Zorvik\\Stale]\r\n"
                                          '"From"="an earlier uninstall"\r\n\r\n').encode("utf-16-le")

# cleaner.exe's own calls, traced in every process of a run: its thread is the one
# that reads the section Config of config.ini with GetPrivateProfileStringW (an
# installer may read profiles of its own).
RELAY_CALLS = "kernel32.GetPrivateProfileStringW;kernel32.ExitProcess;user32.MessageBoxA"
RELAY_CALL = re.compile(r"^([0-9a-f]{4}):Call (\w+)\.(\w+)\(([^)]*)\)", re.M)


def under(key, roots):
    return any(key == r or key.startswith(r + "\\") for r in roots)


def temp_folder():
    """The temporary folder of the prefix's user: (its Windows path, its path here),
    as Wine's own command interpreter gives %TEMP%."""
    result = subprocess.run(harness.wine64("cmd", "/c", "echo %TEMP%"), env=harness.wine_env(),
                            capture_output=True, stdin=subprocess.DEVNULL, timeout=300)
    windows = result.stdout.decode("latin-1").strip()
    drive, colon, rest = windows.partition(":")
    if result.returncode != 0 or len(drive) != 1 or not colon:
        raise AssertionError(f"no temporary folder: {result!r}")
    root = os.path.realpath(os.path.join(harness.PREFIX, "dosdevices", drive.lower() + ":"))
    here = os.path.join(root, *[part for part in rest.split("\\") if part])
    if not os.path.isdir(here):
        raise AssertionError(f"{windows} is not a folder at {here}")
    return windows.rstrip("\\"), here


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
        temp_windows, temp_here = temp_folder()
        cls.log_windows = temp_windows + "\\" + LOG_NAME
        cls.log = os.path.join(temp_here, LOG_NAME)
        cls.backup_windows = temp_windows + "\\" + BACKUP_NAME
        cls.backup = os.path.join(temp_here, BACKUP_NAME)

    def setUp(self):
        self.folder = os.path.join(harness.PREFIX, "drive_c", self.INSTALL_DIR)
        shutil.rmtree(self.folder, ignore_errors=True)
        for path in (self.log, self.backup):
            if os.path.exists(path):
                os.remove(path)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_uninstall_removes_exactly_the_suite_keys(self):
        _, installed = self.install()
        status, runs = self.run_uninstall()
        self.assertEqual(runs, [(0, [])], "cleaner.exe's exit status and boxes")
        self.assertEqual(status, 0, "the uninstaller's exit status")
        self.check_uninstall(installed, SUITE_KEYS, [], bookkeeping_gone=True)
        self.assertEqual(self.files_left(), self.LEFT_FILES)
        self.check_log(self.read_log(), LOGGED_BEFORE_LIST + MENU_ENTRIES + SETTINGS, 0)
        self.check_backup(installed, SUITE_KEYS)

    def test_a_missing_scripts_list_fails_and_rolls_back(self):
        _, installed = self.install()
        listing = os.path.join(self.folder, "Scripts", "Scripts.ini")
        with open(listing, "rb") as f:
            saved = f.read()
        os.remove(listing)
        with open(self.backup, "wb") as f:
            f.write(STALE_BACKUP)
        status, runs = self.run_uninstall()
        self.assertEqual(len(runs), 1, runs)
        exit_status, boxes = runs[0]
        self.assertEqual(exit_status, 1, "cleaner.exe's exit status")
        self.assertEqual(len(boxes), 1, boxes)
        self.assertIn("EInOutError", boxes[0])
        self.assertEqual(status, self.FAILED_STATUS, "the uninstaller's exit status")
        self.assertEqual(self.files_left(), sorted(["Scripts", "cleaner.exe", "config.ini"]
                                                   + self.LEFT_FILES))
        # The verbs and the file type went before the program read the list, and
        # are in the backup, which holds nothing of the stale one.
        first = self.read_log()
        self.check_log(first, LOGGED_BEFORE_LIST, 1, failed=True)
        self.check_backup(installed, BEFORE_LIST)
        # The uninstaller imported the backup: the whole registry is as installed.
        self.check_unchanged(installed)
        # With the list back, the uninstall runs again and completes.
        with open(listing, "wb") as f:
            f.write(saved)
        status, runs = self.run_uninstall()
        self.assertEqual(runs, [(0, [])], "cleaner.exe's exit status and boxes")
        self.assertEqual(status, 0, "the second uninstall's exit status")
        self.check_uninstall(installed, SUITE_KEYS, [], bookkeeping_gone=True)
        self.assertEqual(self.files_left(), self.LEFT_FILES)
        # The second run appends to the first run's log; its backup is its own.
        both = self.read_log()
        self.assertEqual(both[:len(first)], first, "the second run changed the first's lines")
        self.check_log(both[len(first):], LOGGED_BEFORE_LIST + MENU_ENTRIES + SETTINGS, 0)
        self.check_backup(installed, SUITE_KEYS)

    def check_unchanged(self, installed):
        """The whole registry, every key's spelling and values, equals installed but
        for Wine's own volatile keys."""
        after = snapshot(self.work)
        gone, new, changed = self.diff(installed, after)
        self.assertFalse(hive_path(STALE_KEY).lower() in after, "imported a stale backup")
        self.assertEqual(sorted(gone), [], "keys missing after the rollback")
        self.assertEqual(sorted(new), [], "keys added by the rollback")
        self.assertEqual(sorted(changed), [], "values changed by the rollback")
        self.assertEqual([(installed[k][0], after[k][0]) for k in sorted(installed)
                          if k in after and installed[k][0] != after[k][0]], [],
                         "keys spelled differently after the rollback")

    def check_backup(self, installed, removed_keys):
        """The backup is a well-formed registry file with one header, and holds
        exactly the keys of the subtrees of removed_keys, each spelled as installed
        and named once."""
        self.assertTrue(os.path.isfile(self.backup), f"no backup at {self.backup}")
        with open(self.backup, "rb") as f:
            entries = harness.parse_reg_file(f.read())
        keys = []
        for key in entries:
            if not isinstance(key, harness.RegFileKey):
                continue
            path = key.path.lower()
            rest = key.name.partition("\\")[2]
            self.assertTrue(path in installed, f"{key.name}: not installed")
            self.assertTrue(installed[path][0].endswith("\\" + rest),
                            f"{key.name}: spelled {installed[path][0]}")
            keys.append(path)
        self.assertEqual(len(keys), len(set(keys)), keys)
        roots = self.suite_roots(installed, removed_keys)
        self.assertEqual(sorted(keys), sorted(k for k in installed if under(k, roots)))

    def read_log(self):
        """The log's lines as (word, text); each must be a whole line of the log's
        form, and the file starts with a byte-order mark."""
        self.assertTrue(os.path.isfile(self.log), f"no log at {self.log}")
        with open(self.log, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(BOM), data[:80])
        self.assertTrue(data.endswith(b"\r\n"), data[-80:])
        lines = []
        for line in data[len(BOM):-2].decode("utf-8").split("\r\n"):
            match = LOG_LINE.fullmatch(line)
            self.assertIsNotNone(match, line)
            lines.append((match.group(2), match.group(3)))
        return lines

    def check_log(self, lines, removed, exit_status, failed=False):
        """One run's lines: a start line naming the command line the uninstaller
        gave, with nothing ignored, in the install folder, and the backup; removed
        lines for exactly the keys removed (nothing partly removed or kept); when
        failed, the error box's text; and the end with the exit status."""
        self.assertGreater(len(lines), 1, lines)
        folder = "C:\\" + self.INSTALL_DIR
        word, text = lines[0]
        self.assertEqual(word, "start", lines[0])
        self.assertIn(f'; program {folder}\\cleaner.exe; working directory {folder}; '
                      f'command line "{folder}\\cleaner.exe" /LOG="{self.log_windows}" '
                      f'/BACKUP="{self.backup_windows}"; arguments ignored: none; ', text)
        self.assertIn(f"; backup: {self.backup_windows}", text)
        self.assertEqual([key for word, text in lines if word == "removed"
                          for key, _, _ in [text.rpartition(": ")]], removed, lines)
        self.assertEqual([line for line in lines if line[0] in ("partly", "kept")], [])
        failures = [text for word, text in lines if word == "failure"]
        if failed:
            self.assertEqual(lines[-2][0], "failure", lines)
            self.assertRegex(failures[0], r"^Exception EInOutError in module cleaner\.exe at "
                                          r"[0-9A-F]{8}\. .* -- to the error box$")
        self.assertEqual(len(failures), int(failed), failures)
        word, text = lines[-1]
        self.assertEqual(word, "end", lines[-1])
        self.assertTrue(text.startswith(f"exit status {exit_status}; "), text)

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
            path = hive_path(key).lower()
            self.assertTrue(path in state, f"{key}: not there")
            roots.append(path)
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
