"""Symbolic links on the paths the program removes, end to end: a link on the way
to a key means the path names no key, and nothing it points at goes; a link in the
place of a removed key goes as the link, even when its target is gone. Each row
also removes the rest of the sample installation as usual, under the
whole-registry guard."""

import contextlib

from harness import CleanerCase, RegLink
from sample import INSTALLATION, MENU_ENTRIES, MENU_EXT, SCRIPTS, SETTINGS, VERBS

ALL_VERBS = list(VERBS.values())
# Keys a link can point at: one of the machine's, one of the user's.
MACHINE_VICTIM = "HKLM\\Software\\ZorvikVictim"
USER_VICTIM = "HKCU\\Software\\ZorvikVictim"
NOWHERE = "HKLM\\Software\\ZorvikNoSuchKey"
DECODE = MENU_EXT + "2.Decode with Mervane"


def without(fixture, *prefixes):
    """The fixture without the keys at and below prefixes."""
    return {k: v for k, v in fixture.items()
            if not any(k == p or k.startswith(p + "\\") for p in prefixes)}


class LinkTest(CleanerCase):
    @contextlib.contextmanager
    def case(self, label):
        """One row of a table: a subtest with a fresh folder and fixture (the
        previous row's are removed first, the last row's by tearDown)."""
        with self.subTest(label):
            self.tearDown()
            self.setUp()
            yield

    def test_no_link_on_the_way(self):
        # (label, fixture, scripts list, removed)
        rows = [
            # The list names A\Sub, and 1.A is a link to a machine key with a Sub.
            ("an entry on the way is a link",
             dict(INSTALLATION, **{MENU_EXT + "1.A": RegLink(MACHINE_VICTIM),
                                   MACHINE_VICTIM + "\\Sub\\command": {"@": "kept"}}),
             b"A\\Sub\r\nx\r\nDecode with Mervane\r\nx\r\n",
             ALL_VERBS + [DECODE, SETTINGS]),
            # The menu key itself is a link to a key that holds 1.Entry.
            ("the menu key is a link",
             dict(without(INSTALLATION, MENU_EXT[:-1]),
                  **{MENU_EXT[:-1]: RegLink(USER_VICTIM),
                     USER_VICTIM + "\\1.Entry": {"@": "kept"},
                     "HKCU\\Software\\Microsoft\\Internet Explorer\\Main": {}}),
             b"Entry\r\nx\r\n",
             ALL_VERBS + [SETTINGS]),
            # .txt names txtfile, and the class key txtfile is a link.
            ("a class key is a link",
             dict(without(INSTALLATION, "HKCR\\txtfile"),
                  **{"HKCR\\txtfile": RegLink(MACHINE_VICTIM),
                     MACHINE_VICTIM + "\\Shell\\CodeTxt\\command": {"@": "kept"}}),
             SCRIPTS,
             [VERBS["Soft"], VERBS["Word"], VERBS["RTF"]] + MENU_ENTRIES + [SETTINGS]),
            # .doc names the class EvilDir\VictimC, and EvilDir is a link.
            ("a class name with a backslash passes a link",
             dict(INSTALLATION, **{"HKCR\\.doc": {"@": "EvilDir\\VictimC"},
                                   "HKCR\\EvilDir": RegLink(USER_VICTIM),
                                   USER_VICTIM + "\\VictimC\\Shell\\CodeWord\\command":
                                       {"@": "kept"}}),
             SCRIPTS,
             [VERBS["Soft"], VERBS["TXT"], VERBS["RTF"]] + MENU_ENTRIES + [SETTINGS]),
            # A key on the settings path is a link.
            ("a key on the settings path is a link",
             dict(without(INSTALLATION, "HKU\\.DEFAULT\\Software\\Zorvik"),
                  **{"HKU\\.DEFAULT\\Software\\Zorvik": RegLink(MACHINE_VICTIM),
                     MACHINE_VICTIM + "\\Mervane\\Paths": {"Home": "kept"}}),
             SCRIPTS,
             ALL_VERBS + MENU_ENTRIES),
        ]
        for label, fixture, scripts, removed in rows:
            with self.case(label):
                self.run_cleaner(fixture, removed=removed, scripts=scripts)

    def test_a_link_in_place_of_a_removed_key_goes_as_the_link(self):
        # Links whose targets are gone, where a menu entry and a verb key would be;
        # and one to a machine key in place of the settings key.
        fixture = without(INSTALLATION, MENU_ENTRIES[0], VERBS["Word"], SETTINGS)
        fixture.update({MENU_ENTRIES[0]: RegLink(NOWHERE),
                        "HKCR\\docfile\\Shell\\open": {},
                        VERBS["Word"]: RegLink(NOWHERE),
                        SETTINGS: RegLink(MACHINE_VICTIM),
                        MACHINE_VICTIM + "\\Paths": {"Home": "kept"}})
        self.run_cleaner(fixture, removed=ALL_VERBS + MENU_ENTRIES + [SETTINGS], scripts=SCRIPTS)
