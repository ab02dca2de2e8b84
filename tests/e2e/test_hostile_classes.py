"""Hostile class values end to end: the class value of an extension in every type
and size the registry holds, with names the registry would cut and verbs of other
classes as bait. Every run must end with status 0, or with the error box and
status 1, and the whole-registry guard must hold."""

from harness import CleanerCase, RegRaw
from hostile import MiB
from sample import INSTALLATION, MENU_ENTRIES, SCRIPTS, SETTINGS, VERBS

# The value types of the registry.
REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_DWORD_BIG_ENDIAN = range(6)
REG_LINK, REG_MULTI_SZ, REG_RESOURCE_LIST, REG_FULL_RESOURCE_DESCRIPTOR = range(6, 10)
REG_RESOURCE_REQUIREMENTS_LIST, REG_QWORD = 10, 11


def wide(text):
    """REG_SZ data as the registry stores it."""
    return text.encode("utf-16-le")


class HostileClassTest(CleanerCase):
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
