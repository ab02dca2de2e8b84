"""The backup end to end: the exact file /BACKUP writes on a small fixture, a second
run appending to it, where /BACKUP alone writes, files it refuses before anything
changes, a disk that fills while it is written, and keys it cannot back up. Every
file a run writes is imported with the 32-bit reg tool and must put the registry
back as it was (CleanerCase.assertBackupRestores)."""
# e2e: no logged variant

import contextlib
import os
import re
import resource
import signal
import subprocess

from harness import (HARNESS_FILE, PREFIX, REG_FILE_HEADER, RELAY_BOX, RUN_DEBUG, WINE_DIR, CleanerCase,
                     RegLink, RegRaw, hive_path, parse_reg_file, read_log, reg_file_name,
                     registry_changes, snapshot, to_windows, unescape, whole_keys, wine_env)
from sample import INSTALLATION, MENU_ENTRIES, MENU_EXT, SCRIPTS, SETTINGS, VERBS
from test_log import temp_folder

REGACL_EXE = os.environ.get("REGACL_EXE", "")
ALL_VERBS = list(VERBS.values())
COMPLETE = ALL_VERBS + MENU_ENTRIES + [SETTINGS]
MACHINE_VICTIM = "HKLM\\Software\\ZorvikVictim"
DRIVE = os.path.join(PREFIX, "dosdevices", "b:")


def wide(text):
    return text.encode("utf-16-le", "surrogatepass")


# A small installation whose removed keys hold names as the registry stores them
# (exefile\shell, .Default, CODERTF where the program asks for Shell, .DEFAULT and
# CodeRTF), every value type, names outside the code page, and a link.
SMALL = {
    "HKCR\\.exe": {"@": "exefile"},
    "HKCR\\exefile\\shell\\open\\command": {"@": '"%1" %*'},
    "HKCR\\exefile\\shell\\CodeSoft": {"@": "&Protect"},
    "HKCR\\exefile\\shell\\CodeSoft\\command": {"@": 'C:\\Suite\\vqx.exe /p "%1"'},
    "HKCR\\.rtf": {"@": "rtffile"},
    "HKCR\\rtffile\\Shell\\CODERTF\\command": {"@": "C:\\Suite\\vqx.exe"},
    MENU_EXT + "1.Protect with Mervane": {"@": RegRaw(1, wide("res://C:\\Suite\\menu.dll\0")),
                                          "Contexts": RegRaw(4, b"\x22\0\0\0")},
    SETTINGS: {
        "@": RegRaw(1, wide("default\0")),
        "01 none": RegRaw(0, b""),
        "02 sz": RegRaw(1, wide('C:\\Suite "x"\0')),
        "03 sz with CR LF": RegRaw(1, wide("a\r\nb\0")),
        "04 sz without NUL": RegRaw(1, wide("ab")),
        "05 sz with two NULs": RegRaw(1, wide("a\0b\0")),
        "06 sz of odd length": RegRaw(1, wide("a") + b"b"),
        "07 sz of no bytes": RegRaw(1, b""),
        "08 expand": RegRaw(2, wide("%TEMP%\\x\0")),
        "09 binary": RegRaw(3, bytes(range(40))),
        "10 dword": RegRaw(4, b"\x22\0\0\0"),
        "11 dword of three bytes": RegRaw(4, b"\1\2\3"),
        "12 big-endian dword": RegRaw(5, b"\0\0\0\1"),
        "13 link type": RegRaw(6, wide("\\R")),
        "14 multi": RegRaw(7, wide("a\0b\0\0")),
        "15 resource list": RegRaw(8, b"\1\0"),
        "16 full resource descriptor": RegRaw(9, b"\2"),
        "17 requirements list": RegRaw(10, b"\3"),
        "18 qword": RegRaw(11, bytes.fromhex("8877665544332211")),
        "19 type of no name": RegRaw(0x12345678, b"\xff"),
        '20 back\\slash "quoted"': RegRaw(1, wide("x\0")),
        "21 \u0100\U0001F600": RegRaw(1, wide("\u0100\U0001F600\0")),
        "22 expand of odd length": RegRaw(2, b"%"),
        "23 dword": RegRaw(4, bytes.fromhex("efbeadde")),
    },
    SETTINGS + "\\Link": RegLink(MACHINE_VICTIM),
    SETTINGS + "\\\u0100 \U0001F600": {"@": "outside the code page"},
    MACHINE_VICTIM + "\\Sub": {"Keep": "1"},
}
SMALL_SCRIPTS = b"Protect with Mervane\r\nx\r\n"
SMALL_REMOVED = [VERBS["Soft"], VERBS["RTF"].replace("CodeRTF", "CODERTF"), MENU_ENTRIES[0],
                 SETTINGS]

# What the backup of SMALL holds, its hex lines joined. Subkeys come last first, as
# the registry lists them from the end when deleting.
SMALL_BACKUP = r"""Windows Registry Editor Version 5.00

[HKEY_CLASSES_ROOT\exefile\shell\CodeSoft]
@="&Protect"

[HKEY_CLASSES_ROOT\exefile\shell\CodeSoft\command]
@="C:\\Suite\\vqx.exe /p \"%1\""

[HKEY_CLASSES_ROOT\rtffile\Shell\CODERTF]

[HKEY_CLASSES_ROOT\rtffile\Shell\CODERTF\command]
@="C:\\Suite\\vqx.exe"

[HKEY_CURRENT_USER\Software\Microsoft\Internet Explorer\MenuExt\1.Protect with Mervane]
@="res://C:\\Suite\\menu.dll"
"Contexts"=dword:00000022

[HKEY_USERS\.Default\Software\Zorvik\Mervane]
@="default"
"01 none"=hex(0):
"02 sz"="C:\\Suite \"x\""
"03 sz with CR LF"=hex(1):61,00,0d,00,0a,00,62,00,00,00
"04 sz without NUL"=hex(1):61,00,62,00
"05 sz with two NULs"=hex(1):61,00,00,00,62,00,00,00
"06 sz of odd length"=hex(1):61,00,62
"07 sz of no bytes"=hex(1):
"08 expand"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,78,00,00,00
"09 binary"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27
"10 dword"=dword:00000022
"11 dword of three bytes"=hex(4):01,02,03
"12 big-endian dword"=hex(5):00,00,00,01
"13 link type"=hex(6):5c,00,52,00
"14 multi"=hex(7):61,00,00,00,62,00,00,00,00,00
"15 resource list"=hex(8):01,00
"16 full resource descriptor"=hex(9):02
"17 requirements list"=hex(a):03
"18 qword"=hex(b):88,77,66,55,44,33,22,11
"19 type of no name"=hex(12345678):ff
"20 back\\slash \"quoted\""="x"
"21 \u0100\U0001F600"="\u0100\U0001F600"
"22 expand of odd length"=hex(2):25
"23 dword"=dword:deadbeef

[HKEY_USERS\.Default\Software\Zorvik\Mervane\\u0100 \U0001F600]
@="outside the code page"

; [HKEY_USERS\.Default\Software\Zorvik\Mervane\Link] was a link to \Registry\Machine\Software\ZorvikVictim; an import cannot make a link again

""".replace("\\u0100", "\u0100").replace("\\U0001F600", "\U0001F600").replace("\n", "\r\n")


def joined(data):
    """A backup's text with its continued hex lines joined, after checking how they
    are continued: after a comma and a backslash, on a line that starts with two
    spaces, no line longer than 80 characters."""
    text = data.decode("utf-16-le", "surrogatepass")
    lines = text.split("\r\n")
    too_long = [line for line in lines if len(line) > 80 and not line.startswith(("[", ";", '"', "@"))]
    for n, line in enumerate(lines[:-1]):
        if line.endswith("\\"):
            assert line.endswith(",\\") and lines[n + 1].startswith("  ") \
                and len(line) <= 80, f"a hex line continued otherwise: {line!r}"
    assert not too_long, too_long
    return re.sub(r",\\\r\n  ", ",", text)


class BackupTest(CleanerCase):
    # Every run here chooses its own backup or none.
    logged_mode = False

    def setUp(self):
        # The case's folder is drive B: too, so that the backup's paths are short:
        # Wine's trace of the error box cuts a long text short.
        super().setUp()
        os.symlink(self.dir, DRIVE)

    def tearDown(self):
        with contextlib.suppress(FileNotFoundError):
            os.remove(DRIVE)
        super().tearDown()

    def short(self, *names):
        """The Windows path of a file in the case's folder, on drive B:."""
        return "B:\\" + "\\".join(names)

    def regacl(self, mode, *keys):
        result = subprocess.run([os.path.join(WINE_DIR, "wine-run"), PREFIX, REGACL_EXE, mode,
                                 *keys], cwd=self.dir, env=wine_env(), capture_output=True,
                                stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)

    def read(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()

    # The file ----------------------------------------------------------------------

    def test_the_file_of_a_small_installation(self):
        run = self.run_cleaner(SMALL, removed=SMALL_REMOVED, scripts=SMALL_SCRIPTS,
                               args=["/BACKUP=" + to_windows(self.path("x.reg")),
                                     "/LOG=" + to_windows(self.path("x.log"))])
        data = self.read("x.reg")
        self.assertTrue(data.startswith(b"\xff\xfe"), "no byte-order mark")
        self.assertEqual(joined(data), "\ufeff" + SMALL_BACKUP)
        self.assertIn(f"; backup: {to_windows(self.path('x.reg'))}",
                      read_log(self.path("x.log"))[0][1])
        self.assertBackupRestores(self.path("x.reg"), run.before, run.after)

    def test_a_second_run_appends_under_the_one_header(self):
        # The first run removes the verbs and the settings, the second the menu
        # entries; importing the file puts back what both removed.
        backup = "/BACKUP=" + to_windows(self.path("x.reg"))
        first = self.run_cleaner(INSTALLATION, removed=ALL_VERBS + [SETTINGS],
                                 config={"IEForm": "0"}, scripts=None, args=[backup])
        added = list(self.added)
        data = self.read("x.reg")
        self.run_cleaner(None, removed=MENU_ENTRIES, scripts=SCRIPTS,
                         config={"Soft": "0", "TXT": "0", "Word": "0", "RTF": "0"}, args=[backup])
        self.added = added
        both = self.read("x.reg")
        self.assertTrue(both.startswith(data), "the first run's text changed")
        self.assertEqual(both.count(REG_FILE_HEADER[2:]), 1, "a second header")
        # The second run's keys follow the first's as they would start a file.
        parse_reg_file(both)
        appended = parse_reg_file(REG_FILE_HEADER + both[len(data):])
        self.assertEqual([e.name for e in appended if not isinstance(e, str)],
                         [reg_file_name(first.before[hive_path(k).lower()][0])
                          for k in (MENU_ENTRIES[0], MENU_ENTRIES[1], MENU_ENTRIES[1] + "\\Options")])
        # No link in the fixture: what was before the first run comes back whole.
        self.assertBackupRestores(self.path("x.reg"), first.before, first.before)

    def test_backup_alone_writes_to_the_temporary_folder(self):
        where = os.path.join(temp_folder(), "cleaner-backup.reg")
        with contextlib.suppress(FileNotFoundError):
            os.remove(where)
        try:
            run = self.run_cleaner(INSTALLATION, removed=COMPLETE, scripts=SCRIPTS,
                                   args=["-backup", "/LOG=" + to_windows(self.path("x.log"))])
            windows = "C:\\" + os.path.relpath(where, os.path.join(PREFIX, "drive_c")).replace("/", "\\")
            self.assertIn(f"; backup: {windows}", read_log(self.path("x.log"))[0][1])
            self.assertBackupRestores(where, run.before, run.after)
        finally:
            with contextlib.suppress(FileNotFoundError):
                os.remove(where)

    def test_without_backup_nothing_is_written(self):
        where = os.path.join(temp_folder(), "cleaner-backup.reg")
        with contextlib.suppress(FileNotFoundError):
            os.remove(where)
        for args in ([], ["/WHATIF"], ["/LOG=..\\x.log"], ["/BACKUPS"], ["/BACKUP:x.reg"],
                     ["BACKUP"], ["x.reg"]):
            with self.case(" ".join(args) or "no arguments"):
                files = set()
                self.run_cleaner(INSTALLATION, removed=[] if args == ["/WHATIF"] else COMPLETE,
                                 scripts=SCRIPTS, args=args,
                                 prepare=lambda: files.update(os.listdir(self.dir)))
                self.assertEqual(sorted(n for n in set(os.listdir(self.dir)) - files - {"x.log"}
                                        if not HARNESS_FILE.fullmatch(n)), [])
                self.assertEqual([n for n in os.listdir(self.path("work")) if n.endswith(".reg")], [])
                self.assertFalse(os.path.exists(where), "a backup in the temporary folder")

    # Files it refuses ------------------------------------------------------------

    def test_refused_files(self):
        # Each stops the run before anything changes. No row for a link: Wine 8.0
        # shows a Unix symbolic link as the file it points to, never as a reparse
        # point, so that refusal is shown only by the in-process tests.
        header = REG_FILE_HEADER
        not_reg = ("it exists and does not begin with \"Windows Registry Editor "
                   "Version 5.00\" in UTF-16")

        def hard_link():
            with open(self.path("x.reg"), "wb") as f:
                f.write(header)
            os.link(self.path("x.reg"), self.path("other.reg"))

        def write(data):
            def prepare():
                with open(self.path("x.reg"), "wb") as f:
                    f.write(data)
            return prepare

        # (label, argument, path the box names, reason, preparation)
        rows = [
            ("a text file", "x.reg", "x.reg", not_reg, write(b"earlier text\r\n")),
            ("an empty file", "x.reg", "x.reg", not_reg, write(b"")),
            ("the header in UTF-8", "x.reg", "x.reg", not_reg,
             write(b"Windows Registry Editor Version 5.00\r\n\r\n")),
            ("the old header", "x.reg", "x.reg", not_reg,
             write("\ufeffREGEDIT4\r\n\r\n".encode("utf-16-le"))),
            ("the header with an LF alone", "x.reg", "x.reg", not_reg,
             write(header[:-8] + wide("\n\n"))),
            ("the header in UTF-16BE", "x.reg", "x.reg", not_reg,
             write("\ufeffWindows Registry Editor Version 5.00\r\n\r\n".encode("utf-16-be"))),
            ("a folder", "work", "work", "Access denied. (5)", None),
            ("a folder that does not exist", "none\\x.reg", "none\\x.reg",
             "Path not found. (3)", None),
            ("a file with two hard links", "x.reg", "x.reg", "it has 2 hard links", hard_link),
            ("an empty path", None, None, "Invalid name. (123)", None),
        ]
        for label, name, named, reason, prepare in rows:
            with self.case(label):
                files = {}

                def before():
                    if prepare:
                        prepare()
                    for root, _, found in os.walk(self.dir):
                        for n in found:
                            if not HARNESS_FILE.fullmatch(n):
                                with open(os.path.join(root, n), "rb") as f:
                                    files[os.path.join(root, n)] = f.read()

                argument = "/BACKUP=" + (self.short(name) if name else "")
                run = self.run_cleaner(INSTALLATION, removed=[], scripts=SCRIPTS, status=1,
                                       args=["/S", argument], prepare=before)
                where = self.short(named) if named else ""
                self.assertErrorBox(run, "EInOutError",
                                    f'Cannot open the backup "{where}": {reason}')
                after = {}
                for root, _, found in os.walk(self.dir):
                    for n in found:
                        if not HARNESS_FILE.fullmatch(n):
                            with open(os.path.join(root, n), "rb") as f:
                                after[os.path.join(root, n)] = f.read()
                self.assertEqual(after, files, "files changed or new")

    # A full disk -----------------------------------------------------------------

    def test_a_disk_that_fills_stops_the_run_before_a_key_goes_unsaved(self):
        # The kernel refuses to let the process's files grow past a size limit
        # (RLIMIT_FSIZE, with SIGXFSZ ignored), as a full disk refuses a write: the
        # write past the limit comes back short, and the next fails. The closest an
        # unprivileged test comes to a full disk under Wine. The limit falls within
        # the text of the verb's 60th subkey, as a preview writes the same file.
        verb = VERBS["Soft"]
        fixture = dict(INSTALLATION)
        fixture.update({verb + f"\\sub{n:03d}": {"data": "x" * 200} for n in range(120)})
        backup = self.path("x.reg")
        self.run_cleaner(fixture, removed=[], scripts=SCRIPTS,
                         args=["/WHATIF", "/BACKUP=" + to_windows(self.path("preview.reg"))])
        whole = self.read("preview.reg")
        limit = whole.index(wide(f"[{reg_file_name(hive_path(verb))}\\sub060]")) + 20
        before = snapshot(self.dir)
        result = self.launch_limited(["/BACKUP=" + self.short("x.reg"),
                                      "/LOG=" + to_windows(self.path("x.log"))], limit)
        after = snapshot(self.dir)
        self.assertEqual(result.returncode, 1)
        # The write that reaches the limit comes back short, which the program
        # reports as the system's full disk does.
        message = f'Cannot write to the backup "{self.short("x.reg")}": Disk full. (112)'
        boxes = [unescape(m.group(2)) for m in RELAY_BOX.finditer(result.stderr.decode("latin-1"))]
        self.assertEqual([b[b.index("\r\n") + 2:] for b in boxes], [message + ".\r\n"])
        log = read_log(self.path("x.log"))
        self.assertEqual([w for w, _ in log[-2:]], ["failure", "end"])
        self.assertIn(f". {message}. -- to the error box", log[-2][1])
        self.assertIn(("partly", f"{verb}: 59 keys went, 1 stayed; first refused at {verb}\\sub060: "
                                 "not backed up: the backup cannot be written: Disk full. (112)"),
                      log)
        data = self.read("x.reg")
        self.assertEqual(data, whole[:limit], "the file is not what a preview writes, cut short")
        # Only keys whose text is whole in the file went, and nothing after them.
        saved = {e.path.lower() for e in parse_reg_file(whole_keys(data))
                 if not isinstance(e, str)}
        gone, new, changed = registry_changes(before, after)
        self.assertEqual((sorted(new), sorted(changed)), ([], []))
        self.assertEqual(sorted(p for p in gone if p.lower() not in saved), [],
                         "keys went whose text is not in the file")
        self.assertTrue(gone, "nothing went before the disk was full")
        self.assertIn(hive_path(verb + "\\sub060").lower(), after)
        self.assertIn(hive_path(VERBS["TXT"]).lower(), after)
        self.assertBackupRestores(backup, before, after, cut=True)

    def launch_limited(self, args, limit):
        """Runs the case's cleaner.exe with its files limited to limit bytes."""
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

        return subprocess.run([os.path.join(WINE_DIR, "wine-run"), PREFIX,
                               self.path("app", "cleaner.exe"), *args], cwd=self.path("work"),
                              env=wine_env(WINEDEBUG=RUN_DEBUG), capture_output=True,
                              stdin=subprocess.DEVNULL, preexec_fn=limited, timeout=600)

    # Keys it cannot back up ------------------------------------------------------

    def test_a_key_it_cannot_back_up_stays_with_the_keys_above_it(self):
        verb = VERBS["Soft"]
        unreadable = verb + "\\command\\Unreadable"
        # (label, fixture, keys to make unreadable, the key that stays, the log line)
        rows = [
            ("a key it may delete but not read", dict(INSTALLATION, **{unreadable: {"@": "x"},
                                                                       verb + "\\zz": {}}),
             [unreadable], unreadable,
             ("partly", f"{verb}: 1 key went, 3 stayed; first refused at {unreadable}: "
                        "not backed up: it cannot be read: Access denied. (5)")),
            ("a name with a line end in it",
             dict(INSTALLATION, **{verb + "\\command\\a\r\nb": {"@": "x"}, verb + "\\zz": {}}),
             [], verb + "\\command\\a\r\nb", None),
        ]
        for label, fixture, locks, stays, line in rows:
            with self.case(label):
                try:
                    run = self.run_cleaner(
                        fixture, removed=COMPLETE, kept=[stays], scripts=SCRIPTS,
                        prepare=lambda: locks and self.regacl("delete-only", *locks),
                        args=["/BACKUP=" + to_windows(self.path("x.reg")),
                              "/LOG=" + to_windows(self.path("x.log"))])
                finally:
                    if locks:
                        self.regacl("unlock", *locks)
                log = read_log(self.path("x.log"))
                words = [(w, t) for w, t in log if t.startswith(verb + ":")]
                self.assertEqual(len(words), 1, log)
                self.assertEqual(words[0][0], "partly")
                if line:
                    self.assertEqual(words[0], line)
                self.assertBackupRestores(self.path("x.reg"), run.before, run.after)
