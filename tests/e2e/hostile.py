"""What the hostile end-to-end files share: a row of a table run as a subtest in a
fresh folder and fixture."""

import contextlib

from harness import CleanerCase

MiB = 1 << 20


class HostileCase(CleanerCase):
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
