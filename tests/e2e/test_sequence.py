"""The removal sequence end to end: which groups each configuration removes, where
the configuration is found, and a failure's error box."""

from harness import CleanerCase, RegData
from sample import DECODE_VERB, INSTALLATION, MENU_ENTRIES, SCRIPTS, SETTINGS, VERBS

ALL_VERBS = list(VERBS.values())


class SequenceTest(CleanerCase):
    def test_without_config_the_verbs_menu_entries_and_settings_go(self):
        self.run_cleaner(INSTALLATION, removed=ALL_VERBS + MENU_ENTRIES + [SETTINGS],
                         scripts=SCRIPTS)

    def test_every_switch_off_removes_only_the_settings(self):
        config = {k: "0" for k in ("Soft", "TXT", "Word", "RTF", "All", "IEForm")}
        self.run_cleaner(INSTALLATION, removed=[SETTINGS], config=config)

    def test_all_on_also_removes_the_protected_file_type(self):
        # The decode verb lies inside the class key, which goes as a whole.
        self.run_cleaner(INSTALLATION,
                         removed=ALL_VERBS + [DECODE_VERB, "HKCR\\.vqx", "HKCR\\TessalineDoc",
                                              SETTINGS],
                         config={"All": "1"})

    def test_a_config_in_the_working_directory_is_ignored(self):
        off = b"[Config]\r\nSoft=0\r\nTXT=0\r\nWord=0\r\nRTF=0\r\n"
        self.run_cleaner(INSTALLATION, removed=ALL_VERBS + [SETTINGS], cwd_config=off)

    def test_switch_texts_as_the_system_returns_them(self):
        # (config.ini line for Soft, whether the CodeSoft verb goes)
        cases = [
            (b"Soft=yes", True),      # no number: the default, on
            (b"Soft=0x0", False),
            (b"Soft=$0", False),
            (b'Soft=" 0"', False),    # a leading space survives the quotes
            (b'Soft="0 "', True),     # a trailing one makes it no number
            (b"Soft=-1", True),
            (b"soft = 0 ", False),    # the system trims and ignores case
        ]
        rest = b"TXT=0\r\nWord=0\r\nRTF=0\r\nIEForm=0\r\n"
        for line, removes in cases:
            with self.subTest(line=line):
                self.setUp()
                try:
                    self.run_cleaner(INSTALLATION,
                                     removed=([VERBS["Soft"]] if removes else []) + [SETTINGS],
                                     config_text=b"[Config]\r\n" + line + b"\r\n" + rest)
                finally:
                    self.tearDown()

    def test_a_non_string_class_value_fails_with_the_box_and_keeps_everything(self):
        fixture = dict(INSTALLATION)
        fixture["HKCR\\.exe"] = {"@": RegData("dword:00000001")}
        run = self.run_cleaner(fixture, removed=[], status=1)
        self.assertErrorBox(run, "ERegistryException", "Invalid data type for ''")

    def test_a_missing_settings_key_is_no_error(self):
        fixture = {k: v for k, v in INSTALLATION.items() if "Mervane" not in k}
        self.run_cleaner(fixture, removed=ALL_VERBS)
