"""The NSIS sample (examples/nsis): makensis builds it; setup /S installs it and the
uninstaller /S removes it again, running cleaner.exe first."""

import os
import subprocess
import unittest

import harness
from suite_install import InstallerTests


class NsisTest(InstallerTests, unittest.TestCase):
    INSTALL_DIR = "Mervane"
    # The uninstaller's own entry for Programs and Features.
    BOOKKEEPING = ("hklm\\software\\wow6432node\\microsoft\\windows\\currentversion"
                   "\\uninstall\\mervane",)
    # Abort in the uninstall section, after SetErrorLevel 2.
    FAILED_STATUS = 2
    # Run in place (_?=), the uninstaller cannot delete itself.
    LEFT_FILES = ["uninstall.exe"]

    @classmethod
    def build(cls, cleaner_exe, work):
        package = os.path.join(work, "mervane-setup.exe")
        subprocess.run(["makensis", "-V2", "-DCLEANER_EXE=" + os.path.abspath(cleaner_exe),
                        "-DOUTFILE=" + package,
                        os.path.join(os.path.dirname(__file__), "..", "..", "examples", "nsis",
                                     "suite.nsi")], check=True)
        return package

    def run_install(self):
        # /D= comes last and unquoted; the folder has no space, so that _?= below
        # can name it unquoted too.
        return harness.run32(self.package, ["/S", "/D=C:\\" + self.INSTALL_DIR],
                             cwd=self.work).returncode

    def run_uninstall(self):
        # _?= runs the uninstaller in place, so that this process waits for it.
        # Without it (or with it quoted, which it then ignores), the uninstaller
        # copies itself to a temporary folder, starts the copy and exits at once.
        result = harness.run32(os.path.join(self.folder, "uninstall.exe"),
                               ["/S", "_?=C:\\" + self.INSTALL_DIR], cwd=self.work,
                               debug="-all,+relay")
        return result.returncode, self.trace_runs(result.stderr)


if __name__ == "__main__":
    unittest.main()
