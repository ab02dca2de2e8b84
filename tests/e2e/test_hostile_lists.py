"""Hostile scripts lists end to end: names of 16 MiB and names the registry would
cut, NUL bytes and end-of-file marks, CR-only line ends, a list in UTF-16, a folder
in place of the list, a list of a million records and one of random bytes. Every
run must end with status 0, or with the error box and status 1, and the
whole-registry guard must hold."""

import random

from harness import LIST_FOLDER, CleanerCase
from hostile import MiB
from sample import INSTALLATION, MENU_EXT, SETTINGS, VERBS

VERBS_OFF = {"Soft": "0", "TXT": "0", "Word": "0", "RTF": "0"}


def ansi(data):
    """Bytes of the scripts list as the program's names reach the registry: the
    system's ANSI code page here, 1252, whose five unused bytes stand for the
    control characters of the same number."""
    return "".join(chr(b) if b in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else bytes([b]).decode("cp1252")
                   for b in data)


class HostileListTest(CleanerCase):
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
