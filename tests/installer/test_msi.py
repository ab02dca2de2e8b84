"""The Windows Installer sample (examples/msi): wixl and msibuild build it; Wine's
msiexec installs it (/i ... /qn) and removes it again (/x ... /qn), running
cleaner.exe first through a deferred type 34 custom action in the install folder,
with a rollback action before it that imports the backup when the uninstall
fails."""

import os
import re
import subprocess
import unittest

import harness
from suite_install import InstallerTests

# The product and upgrade codes of examples/msi/suite.wxs, as Windows Installer
# packs them into its key names.
PRODUCT = "58bbff6383bdc634fbf172bc816077a8"
UPGRADE = "72a71e3743293574cabca5ae655a4179"
INSTALLER = "hklm\\software\\microsoft\\windows\\currentversion\\installer\\"
USERDATA = INSTALLER + "userdata\\s-1-5-18\\"
ACTION_ENDED = re.compile(r"Action ended [^:]+:[^:]+:[^:]+: RunCleaner\. Return value (\d+)\.")


class MsiTest(InstallerTests, unittest.TestCase):
    INSTALL_DIR = "Program Files (x86)\\Mervane"
    # The product's registration, its feature and upgrade codes, and its entry for
    # Programs and Features; the components' registrations (the permanent one
    # stays, with the product's value in it gone) and the keys above them.
    BOOKKEEPING = (
        "hklm\\software\\classes\\installer\\features\\" + PRODUCT,
        "hklm\\software\\classes\\installer\\products\\" + PRODUCT,
        "hklm\\software\\classes\\installer\\upgradecodes\\" + UPGRADE,
        INSTALLER + "upgradecodes\\" + UPGRADE,
        USERDATA + "products\\" + PRODUCT,
        USERDATA + "components",
        "hklm\\software\\wow6432node\\microsoft\\windows\\currentversion\\uninstall"
        "\\{36ffbb85-db38-436c-bf1f-27cb1806778a}",
    )
    # The custom action fails, so the uninstall fails: Windows Installer ends
    # with 1603; Wine's msiexec ends with 1627 (function failed), of which a
    # process exit status keeps the low byte.
    FAILED_STATUS = 1627 & 0xFF
    LEFT_FILES = []

    @classmethod
    def build(cls, cleaner_exe, work):
        package = os.path.join(work, "mervane.msi")
        subprocess.run([os.path.join(os.path.dirname(__file__), "..", "..", "examples", "msi",
                                     "build"), cleaner_exe, package], check=True)
        return package

    def setUp(self):
        super().setUp()
        self.folder = os.path.join(harness.PREFIX, "drive_c", "Program Files (x86)", "Mervane")

    def msiexec(self, *args, debug="-all"):
        log = os.path.join(self.work, "msiexec.log")
        if os.path.exists(log):
            os.remove(log)
        # The 32-bit msiexec: it writes this 32-bit package's classes where a 32-bit
        # program does, in the classes that 64-bit Windows 7 and later share
        # between the views. Wine's 64-bit msiexec puts them under Wow6432Node
        # instead, where cleaner.exe finds and removes them, but where the 32-bit
        # reg.exe of the rollback does not make again a key whose whole path went
        # (.vqx): it makes it in the shared classes.
        result = subprocess.run([os.path.join(harness.WINE_DIR, "wine-run"), harness.PREFIX,
                                 "msiexec", *args, "/qn", "/l*v", harness.to_windows(log)],
                                env=harness.wine_env(WINEDEBUG=debug), capture_output=True,
                                stdin=subprocess.DEVNULL, cwd=self.work, timeout=600)
        with open(log, encoding="utf-8", errors="replace") as f:
            return result, f.read()

    def run_install(self):
        result, log = self.msiexec("/i", harness.to_windows(self.package))
        self.assertEqual(ACTION_ENDED.findall(log), [], "ran cleaner.exe on install")
        return result.returncode

    def run_uninstall(self):
        result, log = self.msiexec("/x", harness.to_windows(self.package), debug="-all,+relay")
        runs = self.trace_runs(result.stderr)
        # The deferred action ends twice: once when it is written into the script,
        # once when the script runs it. Windows Installer logs 1 for an action that
        # succeeded and 3 for one that failed; Wine logs 0 for the failure.
        self.assertEqual(ACTION_ENDED.findall(log),
                         ["1", "1" if [r[0] for r in runs] == [0] else "0"], log[-3000:])
        return result.returncode, runs


if __name__ == "__main__":
    unittest.main()
