"""The browser entries end to end: the scripts list drives the removal, and a
missing list stops the run with the error box before the settings key goes."""

from harness import FOLDER_ONLY, CleanerCase
from sample import INSTALLATION, MENU_ENTRIES, SCRIPTS, SETTINGS, VERBS

ALL_VERBS = list(VERBS.values())


class MenuExtTest(CleanerCase):
    def test_the_entries_of_the_list_go_and_similar_ones_stay(self):
        # 1.Translate and 3.Protect with Mervane are not named by the list.
        self.run_cleaner(INSTALLATION, removed=MENU_ENTRIES + [SETTINGS], scripts=SCRIPTS,
                         config={"Soft": "0", "TXT": "0", "Word": "0", "RTF": "0"})

    def test_no_scripts_folder_fails_and_keeps_the_settings(self):
        run = self.run_cleaner(INSTALLATION, removed=ALL_VERBS, scripts=None, status=1)
        self.assertErrorBox(run, "EInOutError", "Invalid filename")

    def test_a_folder_without_the_list_fails_with_file_not_found(self):
        run = self.run_cleaner(INSTALLATION, removed=ALL_VERBS, scripts=FOLDER_ONLY, status=1)
        self.assertErrorBox(run, "EInOutError", "File not found")

    def test_with_ieform_off_no_list_is_needed(self):
        self.run_cleaner(INSTALLATION, removed=ALL_VERBS + [SETTINGS], scripts=None,
                         config={"IEForm": "0"})
