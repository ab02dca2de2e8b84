"""Runs the real cleaner.exe under Wine on registry fixtures.

Every run is guarded: the subtrees it can reach (CleanerCase.widen_scope: all of
HKU, which holds HKCU, and the keys of HKLM, which holds HKCR, that its fixture
names) are saved before and after it, and the difference must be exactly the
subtrees the case expects removed -- nothing else removed, added or changed. The
whole registry, both hives, is compared once per class, before its first run and
after its last, so that nothing outside those subtrees changes either.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from dataclasses import dataclass, field

PREFIX = os.environ.get("E2E_PREFIX", "")
WORK = os.environ.get("E2E_WORK", "")
CLEANER_EXE = os.environ.get("CLEANER_EXE", "")
REGSNAP_EXE = os.environ.get("REGSNAP_EXE", "")
REGPUT_EXE = os.environ.get("REGPUT_EXE", "")
HIDDENRUN_EXE = os.environ.get("HIDDENRUN_EXE", "")
MARKER_DLL = os.environ.get("MARKER_DLL", "")
CLEANER_FALLBACK_EXE = os.environ.get("CLEANER_FALLBACK_EXE", "")
WINE_DIR = os.environ.get("WINE_DIR", "")
# Logged mode: every run is made twice, as a logged preview and as a logged real
# run, and the two logs are compared (CleanerCase.run_cleaner).
LOGGED = os.environ.get("E2E_LOGGED", "") == "1"

# Where the friendly roots of a fixture live in the saved hives.
ROOTS = {
    "HKCR": "HKLM\\Software\\Classes",
    "HKCU": "HKU\\S-1-5-21-0-0-0-1000",
    "HKU": "HKU",
    "HKLM": "HKLM",
}

# The keys the fixtures create, removed from the prefix once so that every fixture
# key is new and a case can be undone by deleting what it added.
FIXTURE_ROOTS = [
    "HKCR\\.exe", "HKCR\\.txt", "HKCR\\.doc", "HKCR\\.rtf", "HKCR\\.vqx",
    "HKCR\\exefile", "HKCR\\txtfile", "HKCR\\docfile", "HKCR\\rtffile",
    "HKCR\\Shell", "HKCR\\TessalineDoc", "HKCR\\TessalineDoc2", "HKCR\\.vqxx",
]

# Keys that Wine's own background services rewrite at any time; a change there is
# never the program's doing.
WINE_VOLATILE = (
    "hklm\\software\\microsoft\\windows nt\\currentversion\\networkcards",
    # the display adapter and monitor devices, which Wine's display driver writes
    # again whenever some process of the prefix starts the window system
    "hklm\\system\\currentcontrolset\\control\\class\\{4d36e968-e325-11ce-bfc1-08002be10318}",
    "hklm\\system\\currentcontrolset\\control\\class\\{4d36e96e-e325-11ce-bfc1-08002be10318}",
)

# For run_cleaner's scripts: a Scripts folder without a Scripts.ini in it, or with
# a folder named Scripts.ini.
FOLDER_ONLY = b"(no Scripts.ini)"
LIST_FOLDER = b"(Scripts.ini is a folder)"


def hive_path(friendly):
    root, _, rest = friendly.partition("\\")
    base = ROOTS[root.upper()]
    return base + "\\" + rest if rest else base


def wine_env(overrides="", **extra):
    """The environment of a Wine process; overrides: more WINEDLLOVERRIDES entries."""
    env = dict(os.environ)
    env.update(WINEPREFIX=PREFIX, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=" + (";" + overrides if overrides else ""))
    env.update(extra)
    return env


def wine64(*command):
    """The command line that runs a 64-bit Windows program in the e2e prefix, as
    the Wine scripts run Wine (tests/wine/wine-env)."""
    return [os.path.join(WINE_DIR, "wine64"), *command]


def reg(*args, check=True):
    """Runs Wine's reg tool (64-bit, so it sees the registry as stored). Wine's own
    errors are let through, so that a failure says what went wrong."""
    result = subprocess.run(wine64("reg", *args), env=wine_env(WINEDEBUG="-all,err+all"),
                            capture_output=True, stdin=subprocess.DEVNULL)
    if check and result.returncode != 0:
        raise AssertionError(f"reg {' '.join(args)} failed with exit status {result.returncode}: "
                             f"{result.stdout!r} {result.stderr!r}")
    return result


def reg_quote(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def reg_key_name(hive_key):
    """A saved hive's key path as a .reg file names it."""
    root, _, rest = hive_key.partition("\\")
    root = {"HKLM": "HKEY_LOCAL_MACHINE", "HKU": "HKEY_USERS"}[root]
    return root + "\\" + rest if rest else root


def reg_file(keys):
    """A .reg file for keys: {friendly path: {value name (or "@"): value}}. A value is
    a str (REG_SZ) or already-formatted data such as 'dword:00000001' passed as a
    RegData."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for path, values in keys.items():
        lines.append(f"[{reg_key_name(hive_path(path))}]")
        for name, value in (values or {}).items():
            lhs = "@" if name == "@" else f'"{reg_quote(name)}"'
            rhs = value.text if isinstance(value, RegData) else f'"{reg_quote(value)}"'
            lines.append(f"{lhs}={rhs}")
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


@dataclass(frozen=True)
class RegData:
    """Value data in .reg syntax, e.g. RegData('dword:00000001')."""
    text: str


@dataclass(frozen=True)
class RegRaw:
    """Value data given as its type and exact bytes, e.g. RegRaw(1, b"d\0") for a
    REG_SZ of one byte and a half: what a .reg import would change or refuse."""
    type: int
    data: bytes


@dataclass(frozen=True)
class RegLink:
    """A fixture key that is a symbolic link to the key target (a friendly path such
    as HKLM\\Software\\X, which need not exist): RegLink("HKLM\\Software\\X") in
    place of the key's values."""
    target: str


# The kernel's names of the hives' roots, which a link's target is given in.
KERNEL_ROOTS = {"HKLM": "\\Registry\\Machine", "HKU": "\\Registry\\User"}


def kernel_name(friendly):
    root, _, rest = hive_path(friendly).partition("\\")
    return KERNEL_ROOTS[root] + ("\\" + rest if rest else "")


def plain(path):
    """Whether a .reg file carries the key path as it is."""
    return all(" " <= c <= "~" for c in path) and "[" not in path and "]" not in path


def import_keys(keys, workdir):
    """Creates the fixture: through a .reg import, except keys with raw values or
    with names a .reg file cannot carry, which regput writes byte for byte."""
    links = {p: v for p, v in keys.items() if isinstance(v, RegLink)}
    exact = {p: v for p, v in keys.items() if p not in links
             and (not plain(p) or any(isinstance(d, RegRaw) for d in (v or {}).values()))}
    path = os.path.join(workdir, "fixture.reg")
    with open(path, "w", encoding="ascii", newline="") as f:
        f.write(reg_file({p: v for p, v in keys.items() if p not in exact and p not in links}))
    reg("import", path)
    # Links last: a key created below one would be created under its target.
    exact.update(links)
    if exact:
        path = os.path.join(workdir, "fixture.txt")
        with open(path, "w", encoding="ascii", newline="\n") as f:
            f.write(regput_file(exact))
        result = run32(REGPUT_EXE, [to_windows(path)], cwd=workdir)
        if result.returncode != 0:
            raise AssertionError(f"regput failed: {result.stdout!r} {result.stderr!r}")


def regput_file(keys):
    """The lines regput reads for keys (see tools/regput.cpp)."""
    def hexed(data):
        return data.hex() or "-"

    lines = []
    for friendly, values in keys.items():
        root, _, rest = hive_path(friendly).partition("\\")
        path = hexed(rest.encode("utf-16-le"))
        if isinstance(values, RegLink):
            lines.append(f"L {root} {path} {hexed(kernel_name(values.target).encode('utf-16-le'))}")
            continue
        lines.append(f"K {root} {path}")
        for name, value in (values or {}).items():
            if not isinstance(value, RegRaw):
                if isinstance(value, RegData):
                    raise ValueError(f"give {friendly}'s value {name} as RegRaw")
                value = RegRaw(1, (value + "\0").encode("utf-16-le"))
            name = hexed(("" if name == "@" else name).encode("utf-16-le"))
            lines.append(f"V {root} {path} {name} {value.type} {hexed(value.data)}")
    return "".join(line + "\n" for line in lines)


def delete_key(hive_key):
    reg("delete", hive_key, "/f", check=False)


def unlink(friendly_links, workdir):
    """Deletes links as themselves (reg would delete their targets); links that are
    gone already are passed over."""
    if not friendly_links:
        return
    path = os.path.join(workdir, "unlink.txt")
    with open(path, "w", encoding="ascii", newline="\n") as f:
        for friendly in friendly_links:
            root, _, rest = hive_path(friendly).partition("\\")
            f.write(f"U {root} {rest.encode('utf-16-le').hex()}\n")
    result = run32(REGPUT_EXE, [to_windows(path)], cwd=workdir)
    if result.returncode != 0:
        raise AssertionError(f"regput failed: {result.stdout!r} {result.stderr!r}")


def delete_keys(hive_keys, workdir):
    """Deletes keys with their subtrees: all that a .reg file can name in one
    import, which is much faster than one reg process a key, the others one by one."""
    named = [k for k in hive_keys if plain(k)]
    if named:
        path = os.path.join(workdir, "cleanup.reg")
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n"
                    + "".join(f"[-{reg_key_name(k)}]\r\n\r\n" for k in named))
        reg("import", path)
    for key in hive_keys:
        if not plain(key):
            delete_key(key)


# An escape in a saved hive's key name: a hex or octal character code, or one
# character (\\ \[ \] or a C escape such as \t).
HIVE_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{1,4}|[0-7]{1,3}|.)")
C_ESCAPES = {"a": "\a", "b": "\b", "t": "\t", "n": "\n", "v": "\v", "f": "\f", "r": "\r",
             "e": "\x1b"}


def unescape_name(text):
    # Most names escape nothing but the backslashes between them.
    if "\\" not in text.replace("\\\\", ""):
        return text.replace("\\\\", "\\")

    def one(m):
        code = m.group(1)
        if code[0] == "x":
            return chr(int(code[1:], 16))
        if code[0] in "01234567":
            return chr(int(code, 8))
        return C_ESCAPES.get(code, code)
    # Characters beyond the BMP are saved as two escaped surrogates.
    return HIVE_ESCAPE.sub(one, text).encode("utf-16-le", "surrogatepass").decode("utf-16-le")


def parse_hive(text, base):
    """Keys of a hive saved in Wine's format: {lower-case path: (path, values)}. Times
    are left out: a deletion legitimately touches its parent's write time. base:
    the saved key's path (HKLM, HKU, or a key below them, which is then a key of
    the result too)."""
    keys = {}
    depth = base.count("\\") + 1
    if depth > 1:
        keys[base.lower()] = (base, [])
    current = None
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        # A long value goes on over lines that end in a backslash; joined at once,
        # so that a value of megabytes takes no quadratic time.
        parts = [lines[i]]
        while parts[-1].endswith("\\") and i + 1 < len(lines) and lines[i + 1].startswith("  "):
            i += 1
            parts[-1] = parts[-1][:-1]
            parts.append(lines[i].strip())
        line = "".join(parts)
        i += 1
        if line.startswith("["):
            end = line.rindex("]")
            name = unescape_name(line[1:end])
            path = base + "\\" + name if name else base
            current = []
            keys[path.lower()] = (path, current)
        elif current is not None and line and not line.startswith("#time=") and not line.startswith(";;"):
            current.append(line)
    # A key with subkeys and no values is only implied by its subkeys' paths.
    for path, _ in list(keys.values()):
        parts = path.split("\\")
        for n in range(depth + 1, len(parts)):
            ancestor = "\\".join(parts[:n])
            keys.setdefault(ancestor.lower(), (ancestor, []))
    return {k: (p, tuple(sorted(v))) for k, (p, v) in keys.items()}


# The files the harness writes in a case's folder: the snapshots and the fixture.
HARNESS_FILE = re.compile(r"snapshot\d+\.txt|fixture\.reg|fixture\.txt")

# The whole registry, as snapshots save it.
WHOLE = ("HKLM", "HKU")

# The subtrees that snapshot() saves when given none: the whole registry, or, while
# an end-to-end case runs, the subtrees its runs can reach (CleanerCase.widen_scope).
scope = None


def snapshot(workdir, roots=None):
    """The keys of the subtrees roots (saved hive paths; the scope when None) with
    their values, as parse_hive gives them."""
    roots = roots or scope or WHOLE
    files = [os.path.join(workdir, f"snapshot{n}.txt") for n in range(len(roots))]
    args = []
    for file, root in zip(files, roots):
        hive, _, path = root.partition("\\")
        args += [to_windows(file), hive, path.encode("utf-16-le").hex() or "-"]
    result = run32(REGSNAP_EXE, args, cwd=workdir)
    if result.returncode != 0:
        raise AssertionError(f"regsnap failed: {result.stdout!r} {result.stderr!r}")
    keys = {}
    for file, root in zip(files, roots):
        # A key that does not exist leaves no file.
        if os.path.exists(file):
            with open(file, encoding="utf-8", errors="surrogateescape") as f:
                keys.update(parse_hive(f.read(), root))
    return keys


def scope_root(friendly):
    """The subtree a scope holds for a key (a friendly path): the whole of HKU,
    which is small, and below HKLM a key of the classes or of the machine's
    software, such as HKLM\\Software\\Classes\\.exe or HKLM\\Software\\Zorvik."""
    parts = hive_path(friendly).split("\\")
    if parts[0] == "HKU":
        return "HKU"
    top = 4 if [p.lower() for p in parts[1:3]] == ["software", "classes"] else 3
    return "\\".join(parts[:top])


def widen_scope(keys):
    """Widens the scope by the subtrees that hold keys (friendly paths), and always
    holds HKU and the subtrees of FIXTURE_ROOTS."""
    global scope
    roots = {"HKU", *(scope or ()), *(scope_root(k) for k in [*FIXTURE_ROOTS, *keys])}
    scope = tuple(sorted(r for r in roots
                         if not any(r.lower().startswith(o.lower() + "\\") for o in roots)))


def reset_scope():
    """Snapshots save the whole registry again."""
    global scope
    scope = None


def within(key, roots):
    """Whether a snapshot's key (lower-case) lies in one of the subtrees roots."""
    return any(key == r.lower() or key.startswith(r.lower() + "\\") for r in roots)


def to_windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run32(exe, args, cwd, debug="-all", overrides="", until_output_closes=True):
    """Runs a 32-bit Windows program in the e2e prefix.

    until_output_closes: wait, as for pipes, until every process that inherited the
    program's output has ended too (an NSIS uninstaller's copy of itself does the
    work after the one started has ended). Otherwise the output goes to files and
    the run ends with the program: the desktop process that Wine starts for a
    program's first window (an error box) inherits the output and lives on for a
    second after the program, which a pipe would make every such run wait for."""
    command = [os.path.join(WINE_DIR, "wine-run"), PREFIX, exe, *args]
    env = wine_env(overrides, WINEDEBUG=debug)
    if until_output_closes:
        return subprocess.run(command, cwd=cwd, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=600)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run(command, cwd=cwd, env=env, stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL, timeout=600)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, result.returncode, out.read(), err.read())


RELAY_BOX = re.compile(
    r'Call user32\.MessageBoxA\((\w+),\w+ "((?:[^"\\]|\\.)*)",\w+ "((?:[^"\\]|\\.)*)",(\w+)\)')


# What Wine's event log does with an error event's text: it prints it on its
# eventlog channel (there is no log to read back).
EVENT = re.compile(r'err:eventlog:ReportEventW L"((?:[^"\\]|\\.)*)"')
EVENT_SOURCE = re.compile(r'Call advapi32\.RegisterEventSourceA\(\w+,\w+ "((?:[^"\\]|\\.)*)"\)')
# A library loaded into a process, as +loaddll traces it: the thread and the path.
LOADED = re.compile(r'^(\w+):trace:loaddll:\w+ Loaded L"((?:[^"\\]|\\.)*)" at', re.M)

# The trace every run of the program is made with: the relay trace of the calls in
# RELAY_INCLUDE, Wine's event log, and the libraries it loads.
RUN_DEBUG = "-all,+relay,err+eventlog,+loaddll"
RELAY_INCLUDE = ("user32.MessageBoxA;RegisterEventSourceA;ReportEventA;"
                 "SetDefaultDllDirectories;SetDllDirectoryA;GetCurrentDirectoryW")


def unescape(text):
    """A string as Wine's trace escapes it: \\r, \\n, \\t, \\" and \\\\ taken back in one
    pass, so that a backslash before an n in a path stays."""
    escapes = {"r": "\r", "n": "\n", "t": "\t"}
    return re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(1)), text)


def loaded_by_program(trace):
    """The Windows paths of the libraries loaded into cleaner.exe's process, in order:
    those its one thread loaded (Wine's own processes trace to the same output)."""
    loads = [(m.group(1), m.group(2).replace("\\\\", "\\")) for m in LOADED.finditer(trace)]
    thread = next((t for t, path in loads if path.lower().endswith("\\cleaner.exe")), None)
    return [path for t, path in loads if t == thread]


@dataclass
class Box:
    owner: int
    text: str
    caption: str
    flags: int


@dataclass
class Run:
    status: int
    boxes: list
    stdout: bytes
    stderr: str
    removed: set = field(default_factory=set)
    events: list = field(default_factory=list)   # texts given to the event log
    sources: list = field(default_factory=list)  # event sources registered
    loaded: list = field(default_factory=list)   # Windows paths of libraries loaded


def box_text(class_name, message):
    """The first line's pattern and the second line of an error box."""
    stop = "." if message and not message.endswith(".") else ""
    return (re.compile(rf"^Exception {class_name} in module cleaner\.exe at [0-9A-F]{{8}}\.\r\n"),
            message + stop + "\r\n")


# Where the relay trace's list of functions is kept.
WINE_DEBUG_KEY = "HKCU\\Software\\Wine\\Debug"


def prepare_prefix():
    """Makes sure the prefix runs, without the keys the fixtures create, and with
    a relay trace that shows the error box and nothing else: one import."""
    subprocess.run([os.path.join(WINE_DIR, "wine-prefix"), "ensure", PREFIX], check=True)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "prepare.reg")
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n"
                    + "".join(f"[-{reg_key_name(hive_path(k))}]\r\n\r\n" for k in FIXTURE_ROOTS)
                    + f"[{reg_key_name(hive_path(WINE_DEBUG_KEY))}]\r\n"
                    + f'"RelayInclude"="{reg_quote(RELAY_INCLUDE)}"\r\n\r\n')
        reg("import", path)


# A line of the run's log: local time, a word, a text (no tab, CR or LF in it).
LOG_LINE = re.compile(r"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\t([a-z-]+)\t([^\t\r\n]*)")
LOG_WORDS = {"start", "config", "switch", "class", "absent", "removed", "partly", "kept",
             "skipped", "list", "failure", "end"}
# A preview's words for what a real run writes as removed, partly and kept.
PREVIEW_WORDS = {"would-remove": "removed", "would-partly": "partly", "would-keep": "kept"}
BOM = b"\xef\xbb\xbf"
LOG_END = re.compile(r"exit status (\d+); \d+\.\d{3} s; (\d+) keys? (would be removed|removed)")


def parse_log(data):
    """The lines of a log's bytes as (word, text), timestamps left out; raises
    AssertionError naming the first line that is not whole and well-formed."""
    if not data.startswith(BOM):
        raise AssertionError(f"the log does not start with the byte-order mark: {data[:40]!r}")
    if not data.endswith(b"\r\n"):
        raise AssertionError(f"the log's last line is not ended by CR LF: {data[-200:]!r}")
    lines = []
    for n, raw in enumerate(data[len(BOM):-2].split(b"\r\n"), 1):
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            raise AssertionError(f"line {n} is not UTF-8 ({e}): {raw!r}") from None
        m = LOG_LINE.fullmatch(line)
        if m is None or (m.group(2) not in LOG_WORDS and m.group(2) not in PREVIEW_WORDS):
            raise AssertionError(f"line {n} is not a log line: {raw!r}")
        lines.append((m.group(2), m.group(3)))
    return lines


def read_log(path):
    with open(path, "rb") as f:
        return parse_log(f.read())


def has_log_switch(args):
    """Whether arguments ask for a log or a preview themselves."""
    return any(re.match(r"[/-](log($|=)|whatif$)", a, re.I) for a in args)


def files_under(folder):
    return {os.path.join(root, name) for root, dirs, files in os.walk(folder)
            for name in files + [d for d in dirs if os.path.islink(os.path.join(root, d))]}


def registry_changes(before, after):
    """Keys gone, keys new and keys whose values changed between two snapshots,
    Wine's volatile keys left out: three sets of paths."""
    gone = {p for k, (p, _) in before.items()
            if k not in after and not k.startswith(WINE_VOLATILE)}
    new = {p for k, (p, _) in after.items()
           if k not in before and not k.startswith(WINE_VOLATILE)}
    changed = {p for k, (p, v) in after.items()
               if k in before and before[k][1] != v and not k.startswith(WINE_VOLATILE)}
    return gone, new, changed


class CleanerCase(unittest.TestCase):
    """Base for end-to-end cases: self.run_cleaner(...) runs one guarded run.

    In logged mode (E2E_LOGGED=1) a run whose arguments ask for no log of their
    own is made as a logged preview first, which must change nothing, and then
    as the logged real run, which every check applies to; the logs must agree.
    Classes that set logged_mode = False are run as they are in either mode."""

    logged_mode = True

    @classmethod
    def setUpClass(cls):
        if not (PREFIX and CLEANER_EXE and REGSNAP_EXE and REGPUT_EXE and WINE_DIR):
            raise unittest.SkipTest("run through CTest, which sets the environment")
        prepare_prefix()
        os.makedirs(WORK, exist_ok=True)
        # Every case deletes what its fixture added, so this stays the state
        # before each fixture.
        cls.baseline = snapshot(WORK, WHOLE)

    @classmethod
    def tearDownClass(cls):
        # A run's snapshots hold only the subtrees it can reach (widen_scope); the
        # rest of the registry must be as it was before the class's first run.
        gone, new, changed = registry_changes(cls.baseline, snapshot(WORK, WHOLE))
        if gone or new or changed:
            raise AssertionError(
                "the registry outside the subtrees the runs compared has changed: "
                f"removed {sorted(gone)[:20]}, added {sorted(new)[:20]}, "
                f"values changed {sorted(changed)[:20]}")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.id().rsplit(".", 1)[-1] + "-", dir=WORK)
        self.added = []
        self.links = []

    def tearDown(self):
        # Links first, so that no deletion reaches through one.
        unlink(self.links, self.dir)
        self.links = []
        delete_keys(self.added, self.dir)
        self.added = []
        reset_scope()
        shutil.rmtree(self.dir, ignore_errors=True)

    def widen_scope(self, fixture):
        """Narrows the case's snapshots to the subtrees its runs can reach, and
        widens them by those of fixture's keys and of its links' targets.

        The program removes keys below HKCR, HKCU and HKU by paths it is given or
        reads from the fixture (class names are the fixture's values), and a path
        cut short names a prefix of itself. So what a run touches lies in: all of
        HKU (HKCU and .DEFAULT are in it; it is small), the HKCR keys that the
        fixture and FIXTURE_ROOTS name, and the links' targets, had it followed a
        link. A run that reached anything else, such as another class named by a
        prefix of a class name, is caught by tearDownClass, which compares the
        whole registry once per class."""
        widen_scope([*(fixture or {}), *(v.target for v in (fixture or {}).values()
                                         if isinstance(v, RegLink))])

    def run_cleaner(self, fixture, removed=(), config=None, scripts=b"", config_text=None,
                    app_dir="app", cwd_config=None, status=0, kept=(), prepare=None,
                    exe_file=None, work_dir="work", via=(), overrides="", args=(), trace=""):
        """Imports fixture, runs cleaner.exe and checks that exactly the subtrees
        in removed (friendly paths) went away and the exit status is status.

        kept: keys inside those subtrees that must stay all the same, with what
        lies above and beneath them. prepare: called after the import, before the
        run.

        config: {switch: text} written as config.ini's [Config] section beside the
        program (config_text: the whole file as bytes instead; None and None: no
        file). scripts: the bytes of Scripts\\Scripts.ini in the working directory,
        None for no Scripts folder, FOLDER_ONLY for the folder alone, LIST_FOLDER for
        a folder in place of the list. cwd_config: a config.ini for the working
        directory, which the program must ignore.

        exe_file: the program to copy to app_dir as cleaner.exe (the shipped one when
        None); work_dir: the working directory, under the case's folder. via: a
        program (and its arguments) that runs cleaner.exe, given its Windows path as
        the last argument. overrides: more WINEDLLOVERRIDES entries. args: the
        program's command-line arguments. trace: more WINEDEBUG channels for the
        run, such as ",+file"."""
        app = os.path.join(self.dir, app_dir)
        work = os.path.join(self.dir, work_dir)
        os.makedirs(app, exist_ok=True)
        os.makedirs(work, exist_ok=True)
        exe = os.path.join(app, "cleaner.exe")
        shutil.copyfile(exe_file or CLEANER_EXE, exe)
        if config is not None:
            config_text = ("[Config]\r\n" + "".join(f"{k}={v}\r\n" for k, v in config.items())).encode()
        if config_text is not None:
            with open(os.path.join(app, "config.ini"), "wb") as f:
                f.write(config_text)
        if cwd_config is not None:
            with open(os.path.join(work, "config.ini"), "wb") as f:
                f.write(cwd_config)
        if scripts is not None:
            os.makedirs(os.path.join(work, "Scripts"))
        if scripts is LIST_FOLDER:
            os.makedirs(os.path.join(work, "Scripts", "Scripts.ini"))
        elif scripts is not None and scripts is not FOLDER_ONLY:
            with open(os.path.join(work, "Scripts", "Scripts.ini"), "wb") as f:
                f.write(scripts)

        self.widen_scope(fixture)
        baseline = {k: v for k, v in self.baseline.items() if within(k, scope)}
        self.links = [p for p, v in (fixture or {}).items() if isinstance(v, RegLink)]
        if fixture:
            import_keys(fixture, self.dir)
        if prepare is not None:
            prepare()
        before = snapshot(self.dir)
        added = [before[k][0] for k in before
                 if k not in baseline and not k.startswith(WINE_VOLATILE)]
        self.added = [k for k in added
                      if not any(k.lower().startswith(a.lower() + "\\") for a in added)]
        self.assertEqual([baseline[k][0] for k in baseline
                          if k not in before and not k.startswith(WINE_VOLATILE)], [],
                         "importing the fixture removed keys")

        def launch(arguments):
            if via:
                return run32(via[0], [*via[1:], to_windows(exe), *arguments], cwd=work,
                             debug=RUN_DEBUG + trace, overrides=overrides,
                             until_output_closes=False)
            return run32(exe, arguments, cwd=work, debug=RUN_DEBUG + trace, overrides=overrides,
                         until_output_closes=False)

        logged = LOGGED and self.logged_mode and not has_log_switch(args)
        if logged:
            preview_log = os.path.join(self.dir, "preview.log")
            run_log = os.path.join(self.dir, "run.log")
            files = files_under(self.dir)
            preview = launch(["/WHATIF", "/LOG=" + to_windows(preview_log), *args])
            self.assertEqual(sorted(files_under(self.dir) - files), [preview_log],
                             "the preview left files other than its log")
            self.assertEqual(preview.stdout, b"", "the preview wrote to standard output")
            previewed = snapshot(self.dir)
            for what, keys in zip(("removed", "added", "changed the values of"),
                                  registry_changes(before, previewed)):
                self.assertEqual(sorted(keys), [], f"the preview {what} keys")
            args = ["/LOG=" + to_windows(run_log), *args]
        result = launch(list(args))
        after = snapshot(self.dir)
        stderr = result.stderr.decode("latin-1")
        boxes = [Box(int(m.group(1), 16), unescape(m.group(2)), unescape(m.group(3)),
                     int(m.group(4), 16)) for m in RELAY_BOX.finditer(stderr)]
        events = [unescape(m.group(1)) for m in EVENT.finditer(stderr)]

        expected_roots = [hive_path(r) for r in removed]
        for root in expected_roots:
            self.assertTrue(root.lower() in before, f"the fixture lacks {root}")
        kept_roots = [hive_path(k).lower() for k in kept]
        expected = {p for k, (p, _) in before.items()
                    if any(k == r.lower() or k.startswith(r.lower() + "\\") for r in expected_roots)
                    and not any(k == r or k.startswith(r + "\\") or r.startswith(k + "\\")
                                for r in kept_roots)}
        gone, new, changed = registry_changes(before, after)
        self.assertEqual(sorted(gone - expected), [], "removed keys it should have kept")
        self.assertEqual(sorted(expected - gone), [], "kept keys it should have removed")
        self.assertEqual(sorted(new), [], "added keys")
        self.assertEqual(sorted(changed), [], "changed values")
        self.assertEqual(result.returncode, status, f"exit status; boxes: {boxes}")
        if status == 0:
            self.assertEqual(boxes, [], "showed a box on success")
            self.assertEqual(events, [], "reported an event on success")
        self.assertEqual(result.stdout, b"", "wrote to standard output")
        if logged:
            self.assertEqual(preview.returncode, result.returncode,
                             "the preview's exit status is not the real run's")
            self.assertLogsAgree(read_log(preview_log), read_log(run_log), result.returncode,
                                 len(gone))
        return Run(result.returncode, boxes, result.stdout, stderr, gone, events,
                   [unescape(m.group(1)) for m in EVENT_SOURCE.finditer(stderr)],
                   loaded_by_program(stderr))

    def assertErrorBox(self, run, class_name, message):
        self.assertEqual(len(run.boxes), 1, run.stderr[-2000:])
        box = run.boxes[0]
        first, second = box_text(class_name, message)
        self.assertRegex(box.text, first)
        self.assertEqual(box.text[first.match(box.text).end():], second)
        self.assertEqual(box.caption, "Application Error")
        self.assertEqual(box.flags, 0x2010)
        self.assertEqual(box.owner, 0)
        # Where the box can be seen, it is the one report.
        self.assertEqual(run.events, [], "reported an event beside the box")

    def assertLogsAgree(self, preview, real, status, removed):
        """A preview's log against the real run's: one start and one end line each,
        the end lines with the exit status and the number of keys removed, and word
        for word the same lines between them but for the preview's words."""
        for log in (preview, real):
            self.assertEqual([w for w, _ in log].count("start"), 1, log[:3])
            self.assertEqual((log[0][0], log[-1][0]), ("start", "end"), log[-3:])
        self.assertIn("; preview: nothing is changed", preview[0][1])
        self.assertNotIn("preview", real[0][1])
        ends = [LOG_END.fullmatch(log[-1][1]) for log in (preview, real)]
        self.assertTrue(all(ends), (preview[-1], real[-1]))
        self.assertEqual([(int(m.group(1)), int(m.group(2)), m.group(3)) for m in ends],
                         [(status, removed, "would be removed"), (status, removed, "removed")],
                         "the end lines")
        self.assertEqual([(PREVIEW_WORDS.get(w, w), t) for w, t in preview[1:-1]], real[1:-1],
                         "the preview's lines are not the real run's")
        self.assertEqual([w for w, _ in real if w in PREVIEW_WORDS], [],
                         "the real run wrote a preview's word")
        self.assertEqual([w for w, _ in preview if w in PREVIEW_WORDS.values()], [],
                         "the preview wrote a real run's word")
