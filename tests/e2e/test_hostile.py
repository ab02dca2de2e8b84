"""Hostile and large inputs end to end: huge and odd configuration files, scripts
lists and class values, key names at the registry's limits, very deep and very
wide trees. Every run must end with status 0, or with the error box and status 1,
and the whole-registry guard must hold."""

import contextlib
import random

from harness import LIST_FOLDER, CleanerCase, RegRaw
from sample import DECODE_VERB, INSTALLATION, MENU_ENTRIES, MENU_EXT, SCRIPTS, SETTINGS, VERBS

MiB = 1 << 20

# The value types of the registry.
REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_DWORD_BIG_ENDIAN = range(6)
REG_LINK, REG_MULTI_SZ, REG_RESOURCE_LIST, REG_FULL_RESOURCE_DESCRIPTOR = range(6, 10)
REG_RESOURCE_REQUIREMENTS_LIST, REG_QWORD = 10, 11

SWITCHES = {"Soft": True, "TXT": True, "Word": True, "RTF": True, "All": False, "IEForm": True}

VERBS_OFF = {"Soft": "0", "TXT": "0", "Word": "0", "RTF": "0"}


def removal(on):
    """The subtrees a complete run removes from the sample installation (scripts
    list SCRIPTS) when the switches are as in on."""
    removed = [VERBS[s] for s in VERBS if on[s]]
    if on["All"]:
        removed += [DECODE_VERB, "HKCR\\.vqx", "HKCR\\TessalineDoc"]
    if on["IEForm"]:
        removed += MENU_ENTRIES
    return removed + [SETTINGS]


def wide(text):
    """REG_SZ data as the registry stores it."""
    return text.encode("utf-16-le")


def ansi(data):
    """Bytes of the scripts list as the program's names reach the registry: the
    system's ANSI code page here, 1252, whose five unused bytes stand for the
    control characters of the same number."""
    return "".join(chr(b) if b in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else bytes([b]).decode("cp1252")
                   for b in data)


def junk(rng, size):
    """size bytes of random text for the bulk of a configuration file: no NUL, CR,
    end-of-file mark or "[" (so no line opens a section), lines ended by LF."""
    table = bytes.maketrans(b"\0\r\x1a[", b"   (")
    return rng.randbytes(size).translate(table)


class HostileTest(CleanerCase):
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

    # Configuration --------------------------------------------------------------

    def test_switch_texts_at_and_past_the_buffer(self):
        # The system trims blanks around a value and strips one pair of quotes, and
        # the program sees at most 2047 characters of what is left. (switch lines,
        # the switches they turn on or off; the others keep their defaults)
        rows = [
            ("blanks after the number", {"Soft": b"0" + b" " * 3000, "All": b"1" + b" " * 3000},
             {"Soft": False, "All": True}),
            ("blanks before the number", {"Soft": b" " * 2047 + b"0", "All": b" " * 5000 + b"1"},
             {"Soft": False, "All": True}),
            # (Wine drops the last of exactly 2047 characters in quotes.)
            ("2046 characters in quotes", {"Soft": b'"' + b" " * 2045 + b'0"',
                                           "All": b'"' + b" " * 2045 + b'1"'},
             {"Soft": False, "All": True}),
            # Cut to 2047 blanks: no number.
            ("2048 characters in quotes", {"Soft": b'"' + b" " * 2047 + b'0"',
                                           "All": b'"' + b" " * 2047 + b'1"'},
             {"Soft": True, "All": False}),
            ("2047 digits", {"Soft": b"0" * 2047, "All": b"0" * 2046 + b"1"},
             {"Soft": False, "All": True}),
            # Cut to 2047 zeros: the program reads 0, though the whole text is 1.
            ("2048 digits", {"Soft": b"0" * 2047 + b"1", "All": b"0" * 2047 + b"1"},
             {"Soft": False, "All": False}),
            ("many digits out of range", {"Soft": b"1" + b"0" * 3000, "All": b"9" * 2047},
             {"Soft": True, "All": False}),
            ("just out of range", {"Soft": b"2147483648", "All": b"-2147483649"},
             {"Soft": True, "All": False}),
            ("signed and hexadecimal at the limit", {"Soft": b"-" + b"0" * 2046,
                                                     "All": b"0x" + b"0" * 2044 + b"1"},
             {"Soft": False, "All": True}),
            ("hexadecimal past the buffer", {"Soft": b"0x" + b"0" * 3000 + b"1",
                                             "All": b"$" + b"0" * 2046 + b"10"},
             {"Soft": False, "All": False}),
            ("16 MiB of zeros", {"Soft": b"0" * (16 * MiB), "All": b"0" * (16 * MiB) + b"1"},
             {"Soft": False, "All": False}),
        ]
        for label, lines, expected in rows:
            with self.case(label):
                on = dict(SWITCHES, **expected)
                text = b"[Config]\r\n" + b"".join(k.encode() + b"=" + v + b"\r\n"
                                                  for k, v in lines.items())
                self.run_cleaner(INSTALLATION, removed=removal(on), config_text=text,
                                 scripts=SCRIPTS)

    def test_huge_configuration_files(self):
        rng = random.Random(1252)
        bulk = junk(rng, 30 * MiB)
        sections = b"".join(b"[Section%d]\r\nKey%d=%s\r\n" % (n, n, bulk[n * 40:n * 40 + 30]
                                                              .replace(b"\n", b" "))
                            for n in range(30 * MiB // 64))
        keys = b"".join(b"Junk%d=%s\r\n" % (n, bulk[n * 40:n * 40 + 30].replace(b"\n", b" "))
                        for n in range(30 * MiB // 48))
        switches = b"Soft=0\r\nAll=1\r\n"
        rows = [
            ("30 MiB of sections before", sections + b"[Config]\r\n" + switches),
            ("30 MiB of other keys inside", b"[Config]\r\nSoft=0\r\n" + keys + b"All=1\r\n"),
            ("30 MiB of lines of junk before",
             b"[Junk]\r\n" + bulk + b"\r\n[Config]\r\n" + switches),
            ("one line of 30 MiB before",
             b"[Junk]\r\nLine=" + bulk.replace(b"\n", b" ") + b"\r\n[Config]\r\n" + switches),
        ]
        on = dict(SWITCHES, Soft=False, All=True)
        for label, text in rows:
            with self.case(label):
                self.run_cleaner(INSTALLATION, removed=removal(on), config_text=text,
                                 scripts=SCRIPTS)

    # Scripts lists --------------------------------------------------------------

    def run_list(self, scripts, removed, entries=()):
        """Runs with the verb switches off on the sample installation plus the
        entries (names below MenuExt, each with a subkey), and checks that exactly
        the entries in removed went away."""
        fixture = dict(INSTALLATION)
        fixture.update({MENU_EXT + e + "\\command": {"@": "x"} for e in entries})
        return self.run_cleaner(fixture, removed=[MENU_EXT + e for e in removed] + [SETTINGS],
                                config=VERBS_OFF, scripts=scripts)

    def test_hostile_scripts_lists(self):
        # The sample installation holds 1.Protect with Mervane, 2.Decode with
        # Mervane (with a subkey Options), 1.Translate and 3.Protect with Mervane.
        # (scripts list, entries it must remove, further entries the case adds)
        decode = b"Decode with Mervane\r\nx\r\n"
        huge = b"n" * (16 * MiB)
        rows = [
            # A registry call that cut the path to 16 bits would reach 1. or the
            # key named by the first 255 characters.
            ("a name of 16 MiB", huge + b"\r\nx\r\n" + decode, ["2.Decode with Mervane"],
             ["1.", "1." + "n" * 253]),
            ("an unused line of 16 MiB", b"Nope\r\n" + huge + b"\r\n" + decode,
             ["2.Decode with Mervane"], []),
            # Cut to 16 bits, the path would be the menu key itself, or 1.Translate.
            ("a name cut to the menu key", b"x" * 65533 + b"\r\nx\r\n" + decode,
             ["2.Decode with Mervane"], []),
            ("a name cut to another entry", b"Translate" + b"x" * 65536 + b"\r\nx\r\n" + decode,
             ["2.Decode with Mervane"], []),
            ("names with NUL bytes",
             b"Protect\0 with Mervane\r\nx\r\n" + decode + b"Protect with Mervane\0\r\nx\r\n",
             ["2.Decode with Mervane"], ["1.Protect"]),
            ("an end-of-file mark in a name",
             b"Decode\r\nx\r\nDecode with Mervane\x1a\r\nx\r\nProtect with Mervane\r\nx\r\n",
             ["2.Decode with Mervane"], []),
            ("an end-of-file mark in an unused line",
             b"Protect with Mervane\r\nx\x1a\r\n" + decode, ["1.Protect with Mervane"], []),
            ("CR-only line ends", b"Protect with Mervane\rx\rDecode with Mervane\rx\r",
             ["1.Protect with MervanexDecode with Mervanex"],
             ["1.Protect with MervanexDecode with Mervanex"]),
            ("names of 250 and 253 characters", b"N" * 250 + b"\r\nx\r\n" + b"M" * 253 + b"\r\nx",
             ["1." + "N" * 250, "2." + "M" * 253], ["1." + "N" * 250, "2." + "M" * 253]),
            ("a name longer than a key name", b"L" * 300 + b"\r\nx\r\n" + decode,
             ["2.Decode with Mervane"], ["1." + "L" * 253]),
            # Every name holds NUL bytes; cut at the first, the first name would be
            # the byte order mark and P.
            ("a list in UTF-16", "\ufeffProtect with Mervane\r\nx\r\n".encode("utf-16-le"), [],
             ["1.\u00ff\u00feP"]),
            ("backslashes address deeper keys",
             b"Nope\r\nx\r\nDecode with Mervane\\Options\r\nx\r\n\\Deep\r\nx\r\n",
             ["2.Decode with Mervane\\Options", "3.\\Deep"], ["3.\\Deep"]),
        ]
        for label, scripts, removed, entries in rows:
            with self.case(label):
                self.run_list(scripts, removed, entries)

    def test_a_folder_in_place_of_the_list_fails_and_keeps_the_settings(self):
        run = self.run_cleaner(INSTALLATION, removed=list(VERBS.values()), scripts=LIST_FOLDER,
                               status=1)
        self.assertErrorBox(run, "EInOutError", "File access denied")

    def test_a_list_of_a_million_records(self):
        # Three of its names exist; the rest name no key.
        names = {1: b"First", 500000: b"Middle", 1000000: b"Last"}
        scripts = b"".join(names.get(n, b"Entry %d" % n) + b"\r\nC:\\Suite\\entry.js\r\n"
                           for n in range(1, 1000001))
        self.run_list(scripts, ["1.First", "500000.Middle", "1000000.Last"],
                      ["1.First", "500000.Middle", "1000000.Last", "999999.Last",
                       "1000001.Last", "500001.Middle", "1.Entry 1"])

    def test_a_list_of_random_bytes(self):
        # 64 KiB of random bytes (no end-of-file mark), with line ends, backslashes
        # and CRs more frequent than the rest, read by the list's rules. The seed
        # gives 116 records before an empty name ends the list; 17 of their names
        # hold a NUL byte and 35 others a backslash.
        rng = random.Random(2)
        weights = [1] * 256
        weights[ord("\n")], weights[ord("\\")], weights[ord("\r")], weights[0x1A] = 10, 6, 3, 0
        data = bytes(rng.choices(range(256), weights, k=64 * 1024))
        lines = data.split(b"\n")
        if lines[-1] == b"":
            lines.pop()
        records = [(n + 1, lines[2 * n].replace(b"\r", b"")) for n in range((len(lines) + 1) // 2)]
        end = next(i for i, (_, name) in enumerate(records) if name == b"")
        read, unread = records[:end], records[end + 1:]

        def key(number, name):
            """The entry a record names, when it is a key the registry can hold."""
            path = f"{number}." + ansi(name)
            parts = path.split("\\")
            return path if all(0 < len(p) <= 255 for p in parts) and len(path) <= 255 else None

        named = [key(n, name) for n, name in read if b"\0" not in name]
        deep = [k for k in named if k and "\\" in k][:3]
        flat = [k for k in named if k and "\\" not in k and not k.isascii()][:3]
        # Not named: what a name's NUL would cut it to, the same names under a
        # number no record has, and records after the list's end.
        cut = [key(n, name.split(b"\0")[0]) for n, name in read if b"\0" in name][:3]
        other = ["0." + k.partition(".")[2] for k in deep + flat]
        late = [k for k in (key(n, name) for n, name in unread if b"\0" not in name) if k][:3]
        self.assertTrue(len(deep) == len(flat) == len(cut) == len(late) == 3 and all(cut))
        self.run_list(data, deep + flat, deep + flat + cut + other + late)

    # Class values ---------------------------------------------------------------

    def test_class_values_of_every_type_and_size(self):
        # The class value of .doc, read by the third step (Word); the first two
        # remove the verbs of .exe and .txt. (value, the class whose CodeWord verb
        # goes: None for none, BOX for the error box and exit 1)
        BOX = object()
        long_class = "C" * 255
        rows = [
            ("REG_SZ", RegRaw(REG_SZ, wide("docfile\0")), "docfile"),
            ("REG_SZ without its NUL", RegRaw(REG_SZ, wide("docfile")), "docfile"),
            ("REG_SZ with text after a NUL", RegRaw(REG_SZ, wide("docfile\0junk\0more")),
             "docfile"),
            ("REG_SZ with half a character more", RegRaw(REG_SZ, wide("docfile") + b"j"),
             "docfile"),
            ("REG_EXPAND_SZ, not expanded", RegRaw(REG_EXPAND_SZ, wide("%DocClass%\0")),
             "%DocClass%"),
            ("REG_SZ of 255 characters", RegRaw(REG_SZ, wide(long_class + "\0")), long_class),
            ("REG_SZ of 1 MiB", RegRaw(REG_SZ, wide("a" * MiB + "\0")), None),
            # Cut to 16 bits by the registry, the verb's path would be the class key
            # docfile, or the class name would be docfile.
            ("REG_SZ whose verb path the registry cuts to a class",
             RegRaw(REG_SZ, wide("docfile" + "x" * (65536 - 16) + "\0")), None),
            ("REG_SZ the registry cuts to a class",
             RegRaw(REG_SZ, wide("docfile" + "x" * 65536 + "\0")), None),
            ("REG_SZ longer than a key name", RegRaw(REG_SZ, wide("C" * 300 + "\0")), None),
            ("REG_SZ of a backslash", RegRaw(REG_SZ, wide("\\\0")), None),
            ("REG_SZ of two backslashes", RegRaw(REG_SZ, wide("\\\\\0")), None),
            ("REG_SZ starting with a NUL", RegRaw(REG_SZ, wide("\0docfile\0")), None),
            ("REG_SZ of a NUL", RegRaw(REG_SZ, wide("\0")), None),
            ("REG_EXPAND_SZ of half a character", RegRaw(REG_EXPAND_SZ, b"d"), None),
            ("REG_SZ of no bytes", RegRaw(REG_SZ, b""), None),
            ("REG_EXPAND_SZ of no bytes", RegRaw(REG_EXPAND_SZ, b""), None),
            ("REG_NONE of no bytes", RegRaw(REG_NONE, b""), None),
            ("REG_BINARY of no bytes", RegRaw(REG_BINARY, b""), None),
            ("REG_DWORD of no bytes", RegRaw(REG_DWORD, b""), None),
            ("REG_MULTI_SZ of no bytes", RegRaw(REG_MULTI_SZ, b""), None),
            ("REG_NONE", RegRaw(REG_NONE, wide("docfile\0")), BOX),
            ("REG_BINARY", RegRaw(REG_BINARY, b"docfile\0"), BOX),
            ("REG_BINARY of 1 MiB", RegRaw(REG_BINARY, b"d" * MiB), BOX),
            ("REG_DWORD", RegRaw(REG_DWORD, b"\1\0\0\0"), BOX),
            ("REG_DWORD of one byte", RegRaw(REG_DWORD, b"\1"), BOX),
            ("REG_DWORD_BIG_ENDIAN", RegRaw(REG_DWORD_BIG_ENDIAN, b"\0\0\0\1"), BOX),
            ("REG_LINK", RegRaw(REG_LINK, wide("docfile")), BOX),
            ("REG_MULTI_SZ", RegRaw(REG_MULTI_SZ, wide("docfile\0\0")), BOX),
            ("REG_RESOURCE_LIST", RegRaw(REG_RESOURCE_LIST, b"\0" * 8), BOX),
            ("REG_FULL_RESOURCE_DESCRIPTOR", RegRaw(REG_FULL_RESOURCE_DESCRIPTOR, b"\0" * 8),
             BOX),
            ("REG_RESOURCE_REQUIREMENTS_LIST",
             RegRaw(REG_RESOURCE_REQUIREMENTS_LIST, b"\0" * 8), BOX),
            ("REG_QWORD", RegRaw(REG_QWORD, b"\1" + b"\0" * 7), BOX),
            ("a type of no name", RegRaw(0x12345678, wide("docfile\0")), BOX),
        ]
        # Verbs of other classes the value must not reach: one under the root, one
        # under the class the registry's cut would give, and one under the first
        # 255 characters of the over-long name.
        baits = {"HKCR\\Shell\\CodeWord\\command": {"@": "x"},
                 f"HKCR\\{'a' * 16}\\Shell\\CodeWord": {},
                 f"HKCR\\{'C' * 255}\\Shell\\CodeWord": {}}
        for label, value, verb_class in rows:
            with self.case(label):
                fixture = dict(INSTALLATION, **baits)
                fixture["HKCR\\.doc"] = {"@": value}
                if verb_class not in (None, BOX):
                    fixture[f"HKCR\\{verb_class}\\Shell\\CodeWord\\command"] = {"@": "x"}
                earlier = [VERBS["Soft"], VERBS["TXT"]]
                if verb_class is BOX:
                    run = self.run_cleaner(fixture, removed=earlier, scripts=SCRIPTS, status=1)
                    self.assertErrorBox(run, "ERegistryException", "Invalid data type for ''")
                else:
                    word = [f"HKCR\\{verb_class}\\Shell\\CodeWord"] if verb_class else []
                    self.run_cleaner(fixture,
                                     removed=earlier + word + [VERBS["RTF"]] + MENU_ENTRIES
                                     + [SETTINGS], scripts=SCRIPTS)

    # Deep and wide trees --------------------------------------------------------

    def test_deep_and_wide_verb_trees_go_whole(self):
        # Paths far past 260 characters, names of 255 characters, thousands of
        # subkeys: every verb goes with its whole subtree.
        fixture = dict(INSTALLATION)
        fixture[VERBS["Soft"] + "\\level" * 500] = {"Bottom": "1"}
        fixture[VERBS["TXT"] + "".join(f"\\{n:03d}" + "L" * 252 for n in range(30))] = {"@": "x"}
        fixture.update({VERBS["Word"] + f"\\w{n:04d}": {"@": "x"} for n in range(3000)})
        fixture.update({VERBS["RTF"] + f"\\{n:03d}" + "W" * 252: {} for n in range(200)})
        self.run_cleaner(fixture, removed=list(VERBS.values()) + [SETTINGS], config={"IEForm": "0"})
