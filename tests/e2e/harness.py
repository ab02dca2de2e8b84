"""Runs the real cleaner.exe under Wine on registry fixtures.

Every run is guarded: the subtrees it can reach (CleanerCase.widen_scope: all of
HKU, which holds HKCU, and the keys of HKLM, which holds HKCR, that its fixture
names) are saved before and after it, and the difference must be exactly the
subtrees the case expects removed -- nothing else removed, added or changed. The
whole registry, both hives, is compared once per class, before its first run and
after its last, so that nothing outside those subtrees changes either.
"""

import contextlib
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
# The reg tool a 32-bit uninstaller starts on 64-bit Windows: it imports into the
# same view of the registry as cleaner.exe, itself 32-bit, removed from.
REG32_EXE = "C:\\windows\\syswow64\\reg.exe"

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
    before: dict = field(default_factory=dict)   # snapshots before and after the run
    after: dict = field(default_factory=dict)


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
    """Whether arguments ask for a log, a backup or a preview themselves."""
    return any(re.match(r"[/-](log($|=)|backup($|=)|whatif$)", a, re.I) for a in args)


# The backup: a registry file of what a run removes (/BACKUP) --------------------

# How a backup begins: the byte-order mark, the first line and an empty line.
REG_FILE_HEADER = "\ufeffWindows Registry Editor Version 5.00\r\n\r\n".encode("utf-16-le")
# The roots as a registry file names them, and where they live in the saved hives.
REG_FILE_ROOTS = {"HKEY_CLASSES_ROOT": ROOTS["HKCR"], "HKEY_CURRENT_USER": ROOTS["HKCU"],
                  "HKEY_USERS": ROOTS["HKU"], "HKEY_LOCAL_MACHINE": ROOTS["HKLM"]}
REG_FILE_VALUE = re.compile(r'(?:@|"((?:[^"\\]|\\.)*)")=(.*)', re.S)
REG_FILE_DATA = re.compile(r'"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8})|'
                           r'hex(?:\(([0-9a-f]{1,8})\))?:((?:[0-9a-f]{2}(?:,[0-9a-f]{2})*)?)')
# A value line of a saved hive whose data Wine's reg import does not store as
# written: a string type (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) that the hive holds
# as hex because its data is of odd length or does not end in a NUL. Wine's reg
# import (and regedit /s) adds a NUL to such data, and stores odd-length data with
# bytes of its own after it; Windows stores the bytes as written. Empty data is
# stored as written.
WINE_MISIMPORTED = re.compile(r'(@|"((?:[^"\\]|\\.)*)")=hex\(([127])\):([0-9a-f]{2}(?:,[0-9a-f]{2})*)')


@dataclass
class RegFileKey:
    """A key of a registry file: its name as written, its path in the saved hives,
    and its values in order as (name, type, data)."""
    name: str
    path: str
    values: list = field(default_factory=list)


def parse_reg_file(data):
    """A registry file's keys and comments in order: RegFileKey, or str for a
    comment line (without its ;). Raises AssertionError naming the first part that
    is not well-formed: the mark, the header, UTF-16LE text, CR LF line ends, key
    lines that name a root, and value lines by the format's rules."""
    if not data.startswith(REG_FILE_HEADER):
        raise AssertionError(f"the backup does not begin with the mark and the header: {data[:90]!r}")
    if len(data) % 2:
        raise AssertionError("the backup is not whole UTF-16 characters")
    text = data[len(REG_FILE_HEADER):].decode("utf-16-le", "surrogatepass")
    if text and not text.endswith("\r\n"):
        raise AssertionError(f"the backup's last line is not ended by CR LF: {text[-200:]!r}")
    lines = text.split("\r\n")[:-1] if text else []
    entries = []
    n = 0
    while n < len(lines):
        line = lines[n]
        where = f"line {n + 3} of the backup"
        n += 1
        if "\r" in line or "\n" in line:
            raise AssertionError(f"{where} holds a CR or LF of its own: {line!r}")
        if line == "":
            continue
        if line.startswith(";"):
            entries.append(line[1:])
            continue
        if line.startswith("["):
            if not line.endswith("]"):
                raise AssertionError(f"{where} opens a key and does not end in ]: {line!r}")
            name = line[1:-1]
            root, _, rest = name.partition("\\")
            if root not in REG_FILE_ROOTS:
                raise AssertionError(f"{where} names no root: {line!r}")
            entries.append(RegFileKey(name, REG_FILE_ROOTS[root] + ("\\" + rest if rest else "")))
            continue
        # A value, its hex data perhaps continued over lines after a backslash.
        while line.endswith(",\\") and n < len(lines) and lines[n].startswith("  "):
            line = line[:-1] + lines[n].lstrip(" ")
            n += 1
        m = REG_FILE_VALUE.fullmatch(line)
        data_match = m and REG_FILE_DATA.fullmatch(m.group(2))
        if not data_match or not entries or not isinstance(entries[-1], RegFileKey):
            raise AssertionError(f"{where} is not a value of a key: {line!r}")
        name = re.sub(r"\\(.)", r"\1", m.group(1) or "")
        quoted, dword, hex_type, hex_bytes = data_match.groups()
        if quoted is not None:
            value = (1, (re.sub(r"\\(.)", r"\1", quoted) + "\0").encode("utf-16-le", "surrogatepass"))
        elif dword is not None:
            value = (4, int(dword, 16).to_bytes(4, "little"))
        else:
            value = (int(hex_type, 16) if hex_type else 3, bytes.fromhex(hex_bytes.replace(",", "")))
        entries[-1].values.append((name, *value))
    return entries


def whole_keys(data):
    """The part of a backup cut short (a full disk) that holds whole keys: up to the
    empty line after the last of them, or the header."""
    end = data.rfind("\r\n\r\n".encode("utf-16-le"))
    return data[:end + 8] if end + 8 >= len(REG_FILE_HEADER) else REG_FILE_HEADER


def reg_file_name(hive_key):
    """A saved hive's key path as a backup names it: the root as the program
    reaches it."""
    for root, base in sorted(REG_FILE_ROOTS.items(), key=lambda r: -len(r[1])):
        if hive_key.lower() == base.lower() or hive_key.lower().startswith(base.lower() + "\\"):
            return root + hive_key[len(base):]
    raise ValueError(hive_key)


def restorable(keys, paths, misimported, gone_links):
    """The keys at paths of a snapshot as an import can make them again: without
    Wine's volatile keys, the links a run removed, key class names, and the values
    in misimported ({lower-case path: lower-case value names}), which are checked in
    the file instead."""
    view = {}
    for k in paths:
        if k not in keys or k.startswith(WINE_VOLATILE) or k in gone_links:
            continue
        p, lines = keys[k]
        names = misimported.get(k, ())
        view[k] = (p, tuple(line for line in lines if not line.startswith("#class=")
                            and (value_line_name(line) or "\0").lower() not in names))
    return view


def value_line_name(line):
    """The value name of a saved hive's value line ("" for the default value);
    None for other lines, such as #link."""
    m = re.match(r'@=|"((?:[^"\\]|\\.)*)"=', line)
    return None if m is None else unescape_name(m.group(1) or "")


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

    In logged mode (E2E_LOGGED=1) a run whose arguments ask for no log, backup or
    preview of their own is made as a logged preview with a backup first, which
    must change nothing, and then as the logged real run with a backup, which
    every check applies to; the logs must agree, and so must the backups, and
    importing the real run's backup must put the registry back as it was before
    the run (assertBackupRestores), which is how the case's keys are then left.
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

    @contextlib.contextmanager
    def case(self, label):
        """One row of a table: a subtest with a fresh folder and fixture (the
        previous row's are removed first, the last row's by tearDown). A failure
        to remove the previous row's fixture ends the whole table, with that
        failure: every later row's guard would start from the wrong registry."""
        self.tearDown()
        self.setUp()
        with self.subTest(label):
            yield

    def path(self, *names):
        """A path in the case's folder."""
        return os.path.join(self.dir, *names)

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
                    exe_file=None, work_dir="work", via=(), overrides="", args=(), trace="",
                    backup_kept=()):
        """Imports fixture, runs cleaner.exe and checks that exactly the subtrees
        in removed (friendly paths) went away and the exit status is status.

        kept: keys inside those subtrees that must stay all the same, with what
        lies above and beneath them; backup_kept: more such keys when the run writes
        a backup, which keeps a key it cannot read. prepare: called after the import,
        before the run.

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
            preview_backup = os.path.join(self.dir, "preview.reg")
            run_backup = os.path.join(self.dir, "run.reg")
            files = files_under(self.dir)
            preview = launch(["/WHATIF", "/LOG=" + to_windows(preview_log),
                              "/BACKUP=" + to_windows(preview_backup), *args])
            self.assertEqual(sorted(files_under(self.dir) - files),
                             sorted([preview_log, preview_backup]),
                             "the preview left files other than its log and its backup")
            self.assertEqual(preview.stdout, b"", "the preview wrote to standard output")
            previewed = snapshot(self.dir)
            for what, keys in zip(("removed", "added", "changed the values of"),
                                  registry_changes(before, previewed)):
                self.assertEqual(sorted(keys), [], f"the preview {what} keys")
            args = ["/LOG=" + to_windows(run_log), "/BACKUP=" + to_windows(run_backup), *args]
            kept = [*kept, *backup_kept]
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
            for log, backup in ((preview_log, preview_backup), (run_log, run_backup)):
                self.assertIn(f"; backup: {to_windows(backup)}", read_log(log)[0][1])
            self.assertBackupsAgree(preview_backup, run_backup)
            self.assertBackupRestores(run_backup, before, after)
        return Run(result.returncode, boxes, result.stdout, stderr, gone, events,
                   [unescape(m.group(1)) for m in EVENT_SOURCE.finditer(stderr)],
                   loaded_by_program(stderr), before, after)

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

    def assertBackupsAgree(self, preview_path, real_path):
        """A preview's backup against the real run's: both well-formed, and the
        same to the byte. Nothing in a backup may differ between them: both are new
        files with the same header, and no line tells a preview from a real run."""
        with open(preview_path, "rb") as f:
            preview = f.read()
        with open(real_path, "rb") as f:
            real = f.read()
        parse_reg_file(preview)
        parse_reg_file(real)
        if preview != real:
            self.assertEqual(preview.decode("utf-16-le", "replace").split("\r\n"),
                             real.decode("utf-16-le", "replace").split("\r\n"),
                             "the preview's backup is not the real run's")
            self.fail("the preview's backup is not the real run's")

    def assertBackupRestores(self, path, before, after, cut=False):
        """Imports the backup at path as the same user, with the 32-bit reg tool a
        32-bit uninstaller starts, and checks that the whole registry is then as it
        was before the run (before, a snapshot), links, class names and times
        aside: every removed key back with its name spelled as before, and every
        value with its type and bytes; nothing else changed.

        Values Wine's import stores otherwise than written (WINE_MISIMPORTED) are
        checked in the file instead: type and bytes exact. A link the run removed
        cannot be made again by an import; the file names it in a comment.

        cut: the file was cut short (a full disk); its whole keys are read, and the
        file is imported as it is."""
        with open(path, "rb") as f:
            data = f.read()
        entries = parse_reg_file(whole_keys(data) if cut else data)
        written = {}
        for entry in entries:
            if isinstance(entry, RegFileKey):
                values = written.setdefault(entry.path.lower(), {})
                values.update({name.lower(): (name, kind, data) for name, kind, data in entry.values})
        comments = [e for e in entries if isinstance(e, str)]
        gone_links = {k for k, (_, lines) in before.items() if "#link" in lines and k not in after}
        for k in sorted(gone_links):
            name = f"[{reg_file_name(before[k][0])}]".lower()
            self.assertTrue(any(name in c.lower() for c in comments),
                            f"no comment of the backup names the removed link {name}")
        # The misimported values of keys the file holds: their type and bytes as
        # the file writes them.
        misimported = {}
        for k in written.keys() & before.keys():
            p, lines = before[k]
            for line in lines:
                m = WINE_MISIMPORTED.fullmatch(line)
                if m is None:
                    continue
                name = unescape_name(m.group(2) or "")
                misimported.setdefault(k, set()).add(name.lower())
                self.assertEqual(written[k].get(name.lower(), (name, None, None))[1:],
                                 (int(m.group(3)), bytes.fromhex(m.group(4).replace(",", ""))),
                                 f"the backup's value {name!r} of {p}")
        result = run32(REG32_EXE, ["import", to_windows(path)], cwd=self.dir)
        self.assertEqual(result.returncode, 0,
                         f"importing the backup failed: {result.stdout!r} {result.stderr!r}")
        restored = snapshot(self.dir)
        # Only the keys that differ at all are looked at closely.
        differ = [k for k in before.keys() | restored.keys() if before.get(k) != restored.get(k)]
        expected = restorable(before, differ, misimported, gone_links)
        restored = restorable(restored, differ, misimported, gone_links)
        self.assertEqual(sorted(p for k, (p, _) in expected.items() if k not in restored), [],
                         "keys the backup did not put back")
        self.assertEqual(sorted(p for k, (p, _) in restored.items() if k not in expected), [],
                         "keys that were not there before the run")
        self.assertEqual([(expected[k], restored[k]) for k in sorted(expected)
                          if k in restored and expected[k] != restored[k]], [],
                         "keys put back otherwise than they were (name, values)")
