"""The registry refusing the program inside a subtree: what it may not list or
delete stays, the rest of the subtree still goes, and the run goes on."""

import os

from harness import CleanerCase, run32
from sample import INSTALLATION, MENU_ENTRIES, SCRIPTS, SETTINGS, VERBS

REGACL_EXE = os.environ.get("REGACL_EXE", "")
ALL_VERBS = list(VERBS.values())
VERB = VERBS["Soft"]
LOCKED = VERB + "\\command\\Locked"
DELETE_ONLY = VERB + "\\DeleteOnly"


class RefusalTest(CleanerCase):
    def regacl(self, mode, *keys):
        result = run32(REGACL_EXE, [mode, *keys], cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)

    def tearDown(self):
        # Give every right back, or the fixture could not be deleted.
        self.regacl("unlock", LOCKED, DELETE_ONLY)
        super().tearDown()

    def test_a_protected_key_stays_and_the_rest_goes(self):
        fixture = dict(INSTALLATION)
        fixture[LOCKED + "\\inner"] = {"@": "kept"}
        fixture[DELETE_ONLY] = {"@": "goes"}
        fixture[VERB + "\\zz"] = {}

        def protect():
            # Locked may be neither listed nor deleted; DeleteOnly may be deleted
            # but not listed.
            self.regacl("lock", LOCKED)
            self.regacl("delete-only", DELETE_ONLY)

        # A run that writes a backup keeps DeleteOnly too: what it cannot read, it
        # cannot back up.
        self.run_cleaner(fixture, removed=ALL_VERBS + MENU_ENTRIES + [SETTINGS], scripts=SCRIPTS,
                         kept=[LOCKED], backup_kept=[DELETE_ONLY], prepare=protect)
