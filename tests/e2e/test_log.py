"""The run's log and the preview end to end: what /LOG writes and where, what each
of its words stands for on a fixture that makes it happen, flags that mean nothing
to the program, logs that cannot be written, and two runs writing one log."""
# e2e: no logged variant

import contextlib
import getpass
import os
import re
import subprocess

from harness import (BOM, HARNESS_FILE, LOG_END, PREFIX, CleanerCase, RegLink, files_under,
                     hive_path, import_keys, parse_log, read_log, registry_changes, run32,
                     snapshot, to_windows, wine64, wine_env, WINE_DIR, HIDDENRUN_EXE,
                     WINE_VOLATILE)
from sample import (DECODE_VERB, INSTALLATION, MENU_ENTRIES, MENU_EXT, SCRIPTS, SETTINGS,
                    VERBS)

REGACL_EXE = os.environ.get("REGACL_EXE", "")
VERSION = os.environ.get("CLEANER_VERSION", "")
ALL_VERBS = list(VERBS.values())
COMPLETE = ALL_VERBS + MENU_ENTRIES + [SETTINGS]
USER_SID = "S-1-5-21-0-0-0-1000"
NOWHERE = "HKLM\\Software\\ZorvikNoSuchKey"
# A write as Wine's file trace shows it: the thread and handle, and the length.
LOG_WRITE = re.compile(r"^(\w+:trace:file:NtWriteFile \(\w+),(?:[^,]+,){5}0x(\w+),", re.M)


def temp_folder():
    """The Linux path of the temporary folder of the prefix's user, as Wine gives
    it to its programs."""
    result = subprocess.run(wine64("cmd", "/c", "echo", "%TEMP%"), env=wine_env(),
                            capture_output=True, stdin=subprocess.DEVNULL, check=True)
    windows = result.stdout.decode("latin-1").strip()
    if not re.fullmatch(r"[Cc]:\\.+", windows):
        raise AssertionError(f"no temporary folder on C: from Wine: {windows!r}")
    return os.path.join(PREFIX, "drive_c", *windows[3:].split("\\"))


def verb_lines():
    """The lines of the four verbs of the sample installation going, switched on by
    default."""
    lines = []
    for (switch, verb), ext in zip(VERBS.items(), (".exe", ".txt", ".doc", ".rtf")):
        lines += [("switch", f"{switch}=1 by default"),
                  ("class", f'HKCR\\{ext}: "{verb.split(chr(92))[1]}"'),
                  ("removed", f"{verb}: 2 keys")]
    return lines


class LogTest(CleanerCase):
    # Every run here chooses its own log or none.
    logged_mode = False

    def regacl(self, mode, *keys):
        result = run32(REGACL_EXE, [mode, *keys], cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)

    def files(self):
        """The files in the case's folder, but those the harness writes there."""
        return {f for f in files_under(self.dir)
                if not HARNESS_FILE.fullmatch(os.path.basename(f))}

    def log_arg(self, *names):
        return "/LOG=" + to_windows(self.path(*names))

    def body(self, log):
        """The lines between the start and end lines, after checking those."""
        self.assertEqual((log[0][0], log[-1][0]), ("start", "end"), log)
        return log[1:-1]

    def assertStart(self, text, args, work="work", app="app", preview=False):
        program = to_windows(self.path(app, "cleaner.exe"))
        fields = text.split("; ")
        self.assertEqual(fields[0], f"cleaner.exe {VERSION}")
        self.assertEqual(fields[1], f"program {program}")
        self.assertEqual(fields[2], f"working directory {to_windows(self.path(work))}")
        self.assertEqual(fields[3], f'command line "{program}" ' + " ".join(args))
        ignored = [a for a in args if not re.match(r"[/-](log($|=)|whatif$)", a, re.I)]
        self.assertEqual(fields[4], "arguments ignored: " + (" ".join(ignored) or "none"))
        self.assertRegex(fields[5], r"^user [^\\;]+\\" + re.escape(getpass.getuser())
                         + re.escape(f" ({USER_SID})") + "$")
        self.assertEqual(fields[6], "elevated: yes")
        self.assertEqual(fields[7:], ["preview: nothing is changed"] if preview else [])

    # What a run writes -----------------------------------------------------------

    def test_the_lines_of_a_run_on_the_sample_installation(self):
        app_config = lambda: to_windows(self.path("app", "config.ini"))
        scripts = lambda: to_windows(self.path("work", "Scripts", "Scripts.ini"))
        menu = lambda: [("list", scripts()), ("removed", f"{MENU_ENTRIES[0]}: 1 key"),
                        ("removed", f"{MENU_ENTRIES[1]}: 2 keys"),
                        ("list", f"{scripts()}: 2 records read"),
                        ("removed", f"{SETTINGS}: 2 keys")]
        # (label, config, args, lines between start and end, keys removed)
        rows = [
            ("without config.ini", None, lambda: ["/LOG"],
             lambda: [("config", f"{app_config()}: not found")] + verb_lines()
             + [("switch", "All=0 by default"), ("switch", "IEForm=1 by default")] + menu(),
             COMPLETE),
            ("with All=1", {"All": "1"}, lambda: ["/x", "/log=" + to_windows(self.path("x.log"))],
             lambda: [("config", f"{app_config()}: found")] + verb_lines()
             + [("switch", "All=1 from config.ini"), ("class", 'HKCR\\.vqx: "TessalineDoc"'),
                ("removed", f"{DECODE_VERB}: 2 keys"), ("removed", "HKCR\\.vqx: 2 keys"),
                ("removed", "HKCR\\TessalineDoc: 3 keys"), ("switch", "IEForm=1 by default")]
             + menu(),
             COMPLETE + [DECODE_VERB, "HKCR\\.vqx", "HKCR\\TessalineDoc"]),
        ]
        temp_log = os.path.join(temp_folder(), "cleaner.log")
        for label, config, args, lines, removed in rows:
            with self.case(label):
                args = args()
                with contextlib.suppress(FileNotFoundError):
                    os.remove(temp_log)
                try:
                    run = self.run_cleaner(INSTALLATION, removed=removed, config=config,
                                           scripts=SCRIPTS, args=args)
                    log = read_log(temp_log if args == ["/LOG"] else self.path("x.log"))
                finally:
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(temp_log)
                self.assertStart(log[0][1], args)
                self.assertEqual(self.body(log), lines())
                self.assertEqual(LOG_END.fullmatch(log[-1][1]).group(1, 2, 3),
                                 ("0", str(len(run.removed)), "removed"))

    def test_the_start_line_of_a_preview(self):
        args = ["/S", "-WhatIf", self.log_arg("p.log"), "/quiet"]
        keys = {}
        self.run_cleaner(INSTALLATION, removed=[], scripts=SCRIPTS, args=args,
                         prepare=lambda: keys.update(snapshot(self.dir)))
        log = read_log(self.path("p.log"))
        self.assertStart(log[0][1], args, preview=True)
        # The keys of the subtrees a real run removes.
        tops = [hive_path(k).lower() for k in COMPLETE]
        count = sum(any(k == t or k.startswith(t + "\\") for t in tops) for k in keys)
        self.assertEqual(LOG_END.fullmatch(log[-1][1]).group(1, 2, 3),
                         ("0", str(count), "would be removed"))
        self.assertIn(("would-remove", f"{SETTINGS}: 2 keys"), log)

    def test_each_word_where_a_fixture_makes_it_happen(self):
        verb = VERBS["Soft"]
        locked = verb + "\\command\\Locked"
        denied = "Access denied. (5)"
        # (label, fixture, run_cleaner's other arguments, registry preparation, lines
        # the log must hold, in this order)
        rows = [
            # zz goes; Locked (with inner), command and the verb stay.
            ("a key refused inside a subtree: partly",
             dict(INSTALLATION, **{locked + "\\inner": {}, verb + "\\zz": {}}),
             dict(removed=COMPLETE, kept=[locked], scripts=SCRIPTS), [locked],
             [("partly", f"{verb}: 1 key went, 3 stayed; first refused at {locked}: {denied}")]),
            ("nothing of a subtree goes: kept",
             dict(INSTALLATION, **{verb + "\\command\\inner": {}}),
             dict(removed=COMPLETE, kept=[verb], scripts=SCRIPTS), [verb + "\\command"],
             [("kept", f"{verb}: refused at {verb}\\command: {denied}")]),
            ("a key that cannot be read counts as absent",
             INSTALLATION,
             dict(removed=ALL_VERBS[1:] + MENU_ENTRIES + [SETTINGS], scripts=SCRIPTS), [verb],
             [("absent", f"{verb}: {denied}")]),
            ("a link on a path: skipped",
             dict(INSTALLATION, **{MENU_EXT + "1.A": RegLink("HKLM\\Software\\ZorvikVictim"),
                                   "HKLM\\Software\\ZorvikVictim\\Sub": {}}),
             dict(removed=ALL_VERBS + [MENU_ENTRIES[1], SETTINGS],
                  scripts=b"A\\Sub\r\nx\r\nDecode with Mervane\r\nx\r\n"), [],
             [("skipped", f"{MENU_EXT}1.A\\Sub: a link on the path: {MENU_EXT}1.A"),
              ("removed", f"{MENU_ENTRIES[1]}: 2 keys")]),
            ("a dangling link in place of a removed key: removed",
             dict({k: v for k, v in INSTALLATION.items() if k != MENU_ENTRIES[0]},
                  **{MENU_ENTRIES[0]: RegLink(NOWHERE)}),
             dict(removed=COMPLETE, scripts=SCRIPTS), [],
             [("removed", f"{MENU_ENTRIES[0]}: 1 key")]),
            ("absent keys",
             {k: v for k, v in INSTALLATION.items() if "Mervane" not in k or "Other" in k},
             dict(removed=ALL_VERBS, scripts=SCRIPTS), [],
             [("absent", MENU_ENTRIES[0]), ("absent", MENU_ENTRIES[1]), ("absent", SETTINGS)]),
            ("switches from config.ini and by default",
             INSTALLATION,
             dict(removed=[VERBS["Soft"], VERBS["Word"], VERBS["RTF"], SETTINGS],
                  config_text=b"[Config]\r\nSoft=yes\r\nTXT=0\r\nIEForm= 0 \r\n"), [],
             [("switch", 'Soft=1 by default ("yes" is not a number)'),
              ("switch", "TXT=0 from config.ini"), ("switch", "Word=1 by default"),
              ("switch", "IEForm=0 from config.ini")]),
        ]
        for label, fixture, arguments, locks, lines in rows:
            with self.case(label):
                try:
                    self.run_cleaner(fixture, args=[self.log_arg("x.log")],
                                     prepare=lambda: locks and self.regacl("lock", *locks),
                                     **arguments)
                finally:
                    if locks:
                        self.regacl("unlock", *locks)
                log = self.body(read_log(self.path("x.log")))
                found = [line for line in log if line in lines]
                self.assertEqual(found, lines, log)

    def test_only_the_first_absent_entries_of_a_list_are_written(self):
        scripts = b"".join(b"Entry %d\r\nx\r\n" % n for n in range(1, 151))
        self.run_cleaner(INSTALLATION, removed=ALL_VERBS + [SETTINGS], scripts=scripts,
                         args=[self.log_arg("x.log")])
        log = self.body(read_log(self.path("x.log")))
        listed = to_windows(self.path("work", "Scripts", "Scripts.ini"))
        start = log.index(("list", listed))
        self.assertEqual(log[start + 1:start + 102],
                         [("absent", f"{MENU_EXT}{n}.Entry {n}") for n in range(1, 101)]
                         + [("list", f"{listed}: 150 records read; 50 more absent or skipped "
                                     "entries not logged")])

    def test_a_failure_is_logged_before_the_box_or_the_event(self):
        failure = (r"^Exception EInOutError in module cleaner\.exe at [0-9A-F]{8}\. "
                   r"Invalid filename\. -- ")
        # (label, via, where the report goes)
        rows = [("visible", (), "to the error box"),
                ("hidden window station", (HIDDENRUN_EXE, "60000"),
                 r"to the Application event log \(no visible desktop\)")]
        for label, via, where in rows:
            with self.case(label):
                run = self.run_cleaner(INSTALLATION, removed=ALL_VERBS, scripts=None, status=1,
                                       via=via, args=[self.log_arg("x.log")], trace=",+file")
                log = read_log(self.path("x.log"))
                self.assertEqual([w for w, _ in log[-2:]], ["failure", "end"])
                self.assertRegex(log[-2][1], failure + where + "$")
                self.assertEqual(LOG_END.fullmatch(log[-1][1]).group(1), "1")
                self.assertEqual(len(run.boxes) + len(run.events), 1)
                # The failure reaches the file before the box or the event: every
                # write to the log but the end line's comes before the report.
                writes = [(m.start(), m.group(1), int(m.group(2), 16)) for m in LOG_WRITE.finditer(
                    run.stderr)]
                with open(self.path("x.log"), "rb") as f:
                    size = len(f.read())
                end_line = len(log[-1][1].encode()) + len("2000-01-01 00:00:00.000\tend\t\r\n")
                # The program's writes to the log: by the thread and handle that
                # wrote the end line, which come last.
                writer = next(who for at, who, n in reversed(writes) if n == end_line)
                ours = [(at, n) for at, who, n in writes if who == writer]
                self.assertEqual(ours[-1][1], end_line, "the end line's write is the last")
                report = re.search(r"Call (user32\.MessageBoxA|advapi32\.ReportEventA)",
                                   run.stderr).start()
                self.assertEqual(sum(n for at, n in ours if at < report), size - end_line,
                                 "written before the report")

    # Flags it does not know ------------------------------------------------------

    def test_habitual_flags_change_nothing_and_write_no_log(self):
        temp_log = os.path.join(temp_folder(), "cleaner.log")
        with contextlib.suppress(FileNotFoundError):
            os.remove(temp_log)
        rows = [[], ["/S"], ["/quiet"], ["/norestart"], ["/SILENT", "/VERYSILENT",
                                                        "/SUPPRESSMSGBOXES"],
                ["/x"], ["-q"], ["/LOGFILE=x.log"], ["/LOG:x.log"], ["/WHATIFNOT"], ["LOG"],
                ["/LO"], ["x.log"]]
        for args in rows:
            with self.case(" ".join(args) or "no arguments"):
                files = set()
                self.run_cleaner(INSTALLATION, removed=COMPLETE, scripts=SCRIPTS, args=args,
                                 prepare=lambda: files.update(self.files()))
                self.assertEqual(sorted(self.files() - files), [], "new files")
                self.assertFalse(os.path.exists(temp_log), "a log in the temporary folder")

    # Where the log goes ----------------------------------------------------------

    def test_where_the_log_goes(self):
        temp_log = os.path.join(temp_folder(), "cleaner.log")
        # (label, args, where the log must be, relative to the case's folder unless
        # absolute)
        rows = [
            ("/LOG alone: the temporary folder", lambda: ["/LOG"], temp_log),
            ("a relative path: under the working directory", lambda: ["/LOG=sub\\x.log"],
             os.path.join("work", "sub", "x.log")),
            ("-log=", lambda: ["-log=" + to_windows(self.path("a.log"))], "a.log"),
            ("/Log=", lambda: ["/Log=" + to_windows(self.path("a.log"))], "a.log"),
            ("the last /LOG counts", lambda: [self.log_arg("a.log"), self.log_arg("b.log")],
             "b.log"),
            ("the last /LOG counts, alone", lambda: [self.log_arg("a.log"), "-LOG"], temp_log),
            ("a folder the code page cannot spell",
             lambda: [self.log_arg("\u0100", "\u0100.log")], os.path.join("\u0100", "\u0100.log")),
            ("a path of 300 characters", lambda: [self.log_arg(*self.long_name(300))],
             os.path.join(*self.long_name(300))),
        ]
        for label, args, where in rows:
            with self.case(label):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(temp_log)
                try:
                    for folder in ("work/sub", "\u0100", os.path.join(*self.long_name(300)[:-1])):
                        os.makedirs(self.path(folder), exist_ok=True)
                    files = set()
                    self.run_cleaner(INSTALLATION, removed=ALL_VERBS + [SETTINGS],
                                     config={"IEForm": "0"}, scripts=None, args=args(),
                                     prepare=lambda: files.update(self.files()))
                    where = self.path(where)
                    log = read_log(where)
                    self.assertStart(log[0][1], args())
                    self.assertEqual(LOG_END.fullmatch(log[-1][1]).group(1, 2), ("0", "10"))
                    self.assertEqual(sorted(self.files() - files - {where}), [],
                                     "other new files")
                    if where != temp_log:
                        self.assertFalse(os.path.exists(temp_log))
                finally:
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(temp_log)

    def long_name(self, length):
        """Names under the case's folder whose Windows path is length characters
        long, in components of at most 60."""
        left = length - len(to_windows(self.dir)) - 1
        parts = []
        while left > 61:
            parts.append("d" * 60)
            left -= 61
        parts.append("f" * (left - 4) + ".log")
        return parts

    def test_a_second_run_appends(self):
        args = [self.log_arg("x.log")]
        self.run_cleaner(INSTALLATION, removed=ALL_VERBS + [SETTINGS], config={"IEForm": "0"},
                         scripts=None, args=args)
        with open(self.path("x.log"), "rb") as f:
            first = f.read()
        self.run_cleaner(None, removed=[], config={"IEForm": "0"}, scripts=None, args=args)
        with open(self.path("x.log"), "rb") as f:
            both = f.read()
        self.assertTrue(both.startswith(first))
        self.assertEqual(both.count(BOM), 1)
        log = parse_log(both)
        self.assertEqual([w for w, _ in log].count("start"), 2)
        second = log[len(parse_log(first)):]
        self.assertEqual([(w, LOG_END.fullmatch(t).group(1, 2)) for w, t in second[-1:]],
                         [("end", ("0", "0"))])
        self.assertIn(("absent", SETTINGS), second)

    # Logs that cannot be written -------------------------------------------------

    def test_a_log_that_cannot_be_written_stops_the_run(self):
        linked = lambda: self.path("linked.log")
        other = lambda: self.path("other.log")

        def hard_link():
            with open(linked(), "wb") as f:
                f.write(BOM + b"earlier lines\r\n")
            os.link(linked(), other())

        # (label, argument, the path the box names, the reason, preparation)
        rows = [
            ("a folder that does not exist", lambda: self.log_arg("none", "x.log"),
             lambda: to_windows(self.path("none", "x.log")), "Path not found. (3)", None),
            # (The system refuses to open a folder as a file at all.)
            ("an existing folder", lambda: self.log_arg("work"),
             lambda: to_windows(self.path("work")), "Access denied. (5)", None),
            ("an empty path", lambda: "/LOG=", lambda: "", "Invalid name. (123)", None),
            ("a file with two hard links", lambda: self.log_arg("linked.log"),
             lambda: to_windows(linked()), "it has 2 hard links", hard_link),
        ]
        for label, argument, named, reason, prepare in rows:
            with self.case(label):
                files = set()

                def before():
                    if prepare:
                        prepare()
                    files.update(self.files())

                contents = {}
                run = self.run_cleaner(INSTALLATION, removed=[], scripts=SCRIPTS, status=1,
                                       args=["/S", argument()], prepare=before)
                self.assertErrorBox(run, "EInOutError",
                                    f'Cannot open the log "{named()}": {reason}')
                self.assertEqual(sorted(self.files() - files), [], "new files")
                if prepare:
                    for name in (linked(), other()):
                        with open(name, "rb") as f:
                            contents[name] = f.read()
                    self.assertEqual(contents, {linked(): BOM + b"earlier lines\r\n",
                                                other(): BOM + b"earlier lines\r\n"})

    # Two runs, one log -----------------------------------------------------------

    def test_two_runs_logging_to_one_file_interleave_whole_lines(self):
        entries = 4000
        names = [f"{n}.Entry number {n} of a long list" for n in range(1, entries + 1)]
        fixture = {MENU_EXT + name: {} for name in names}
        scripts = b"".join(b"Entry number %d of a long list\r\nx\r\n" % n
                           for n in range(1, entries + 1))
        app = self.path("app")
        work = self.path("work")
        os.makedirs(os.path.join(work, "Scripts"))
        os.makedirs(app)
        with open(os.path.join(work, "Scripts", "Scripts.ini"), "wb") as f:
            f.write(scripts)
        exe = os.path.join(app, "cleaner.exe")
        with open(os.environ["CLEANER_EXE"], "rb") as src, open(exe, "wb") as dst:
            dst.write(src.read())
        import_keys(fixture, self.dir)
        before = snapshot(self.dir)
        added = [p for k, (p, _) in before.items()
                 if k not in self.baseline and not k.startswith(WINE_VOLATILE)]
        self.added = [k for k in added
                      if not any(k.lower().startswith(a.lower() + "\\") for a in added)]
        shared = to_windows(self.path("shared.log"))
        config = {"Soft": "0", "TXT": "0", "Word": "0", "RTF": "0"}
        with open(os.path.join(app, "config.ini"), "wb") as f:
            f.write(("[Config]\r\n" + "".join(f"{k}={v}\r\n" for k, v in config.items())).encode())
        def start(n, **how):
            return subprocess.Popen([os.path.join(WINE_DIR, "wine-run"), PREFIX, exe, "/WHATIF",
                                     "/LOG=" + shared, f"/run{n}"], cwd=work,
                                     stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, **how)

        # The runs are made to overlap, whatever the machine's load: the first one's
        # registry trace goes into a pipe that is read only until the first of its
        # lines reach the log (past the byte-order mark). It then stops at its next
        # trace line once the pipe is full, long before its end: the entries left
        # trace megabytes. The second run starts then, and runs whole.
        first = start(1, stderr=subprocess.PIPE, env=wine_env(WINEDEBUG="-all,+reg"))
        try:
            log_path = self.path("shared.log")
            while not (os.path.exists(log_path) and os.path.getsize(log_path) > len(BOM)):
                if not first.stderr.readline():
                    break
            second = start(2, stderr=subprocess.DEVNULL, env=wine_env())
            self.assertEqual(second.wait(timeout=600), 0)
            self.assertIsNone(first.poll(), "the first run ended before the second")
        finally:
            first.communicate(timeout=600)
        self.assertEqual(first.returncode, 0)
        for what, keys in zip(("removed", "added", "changed"),
                              registry_changes(before, snapshot(self.dir))):
            self.assertEqual(sorted(keys), [], f"the previews {what} keys")
        with open(self.path("shared.log"), "rb") as f:
            log = parse_log(f.read())
        words = [w for w, _ in log]
        self.assertEqual((words.count("start"), words.count("end")), (2, 2))
        # The runs overlapped: the second started before the first ended.
        self.assertLess(words.index("start", 1), words.index("end"), "the runs did not overlap")
        removals = [(w, t) for w, t in log if w == "would-remove"]
        self.assertEqual(sorted(removals),
                         sorted([("would-remove", f"{MENU_EXT}{n}: 1 key") for n in names] * 2))
