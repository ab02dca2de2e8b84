"""Hostile and large inputs end to end: huge and odd configuration files, and very
deep and very wide trees. Every run must end with status 0, and the whole-registry
guard must hold. (The scripts lists and the class values are in
test_hostile_lists.py and test_hostile_classes.py.)"""

import random

from harness import CleanerCase
from hostile import MiB
from sample import DECODE_VERB, INSTALLATION, MENU_ENTRIES, SCRIPTS, SETTINGS, VERBS

SWITCHES = {"Soft": True, "TXT": True, "Word": True, "RTF": True, "All": False, "IEForm": True}


def removal(on):
    """The subtrees a complete run removes from the sample installation (scripts
    list SCRIPTS) when the switches are as in on."""
    removed = [VERBS[s] for s in VERBS if on[s]]
    if on["All"]:
        removed += [DECODE_VERB, "HKCR\\.vqx", "HKCR\\TessalineDoc"]
    if on["IEForm"]:
        removed += MENU_ENTRIES
    return removed + [SETTINGS]


def junk(rng, size):
    """size bytes of random text for the bulk of a configuration file: no NUL, CR,
    end-of-file mark or "[" (so no line opens a section), lines ended by LF."""
    table = bytes.maketrans(b"\0\r\x1a[", b"   (")
    return rng.randbytes(size).translate(table)


class HostileTest(CleanerCase):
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
