"""The release package's signature. A throwaway self-signed code-signing
certificate signs cleaner.exe in two clean package builds: one given the
certificate and key through the environment, one given a PKCS#12 file and its
password file as cache variables. Without a certificate the package stays
unsigned and the build says so in one line. Both builds are packaged unsigned
first; the two unsigned ZIPs, and the two signed ones, are the same to the byte."""

import calendar
import hashlib
import io
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
from sample import INSTALLATION, MENU_ENTRIES, SCRIPTS, SETTINGS, VERBS  # noqa: E402

SOURCE = os.environ.get("CLEANER_SOURCE", "")
WORK = os.environ.get("SIGNATURE_WORK", "")
TOOLCHAIN = os.environ.get("CLEANER_TOOLCHAIN", "")
BUILD_TYPE = os.environ.get("CLEANER_BUILD_TYPE", "Release")
SIGN_VARIABLES = ("CLEANER_SIGN_PKCS12", "CLEANER_SIGN_PASSWORD_FILE", "CLEANER_SIGN_CERT",
                  "CLEANER_SIGN_KEY", "SOURCE_DATE_EPOCH")
UNSIGNED_LINE = "cleaner.exe is not signed"
# 2023-11-14 22:13:20 UTC, an even second.
DATED_EPOCH = 1700000000

builds = {}


def run(*args, env=None):
    return subprocess.run(args, check=True, capture_output=True, text=True, env=env)


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if k not in SIGN_VARIABLES}
    env.update(extra)
    return env


def package(build, env, name):
    """Builds the package in build; keeps its files as builds[name] ({name: bytes})
    and the ZIP itself as builds["zip"][name]; returns the build's output."""
    result = run("cmake", "--build", build, "--target", "package", env=env)
    with open(os.path.join(build, "cleaner-" + os.environ["CLEANER_VERSION"] + "-win32.zip"),
              "rb") as f:
        builds["zip"][name] = f.read()
    with zipfile.ZipFile(io.BytesIO(builds["zip"][name])) as z:
        builds[name] = {entry: z.read(entry) for entry in z.namelist()}
    return result.stdout + result.stderr


def configure(build, *options):
    run("cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "--toolchain=" + TOOLCHAIN,
        "-DCMAKE_BUILD_TYPE=" + BUILD_TYPE, "-DCLEANER_TESTS=OFF", *options,
        env=environment())


def setUpModule():
    if not (SOURCE and WORK and TOOLCHAIN and harness.PREFIX):
        raise unittest.SkipTest("run through CTest, which sets the environment")
    shutil.rmtree(WORK, ignore_errors=True)
    cert = os.path.join(WORK, "cert")
    os.makedirs(cert)
    key, pem = os.path.join(cert, "key.pem"), os.path.join(cert, "cert.pem")
    p12, password = os.path.join(cert, "cert.p12"), os.path.join(cert, "password.txt")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
        "-days", "2", "-subj", "/CN=cleaner test signing",
        "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature")
    with open(password, "w") as f:
        f.write("throwaway\n")
    run("openssl", "pkcs12", "-export", "-in", pem, "-inkey", key, "-out", p12,
        "-passout", "file:" + password)
    builds["cert"] = pem

    builds["zip"] = {}
    # One build folder packaged first without a certificate, then with the
    # certificate and key from the environment.
    a = os.path.join(WORK, "a")
    configure(a)
    builds["unsigned_output"] = package(a, environment(), "unsigned")
    with open(os.path.join(a, "cleaner", "cleaner.exe"), "rb") as f:
        builds["built"] = f.read()
    package(a, environment(CLEANER_SIGN_CERT=pem, CLEANER_SIGN_KEY=key), "env")
    # Another packaged first without a certificate, then with the PKCS#12 file as
    # cache variables, and last with SOURCE_DATE_EPOCH set.
    b = os.path.join(WORK, "b")
    configure(b)
    package(b, environment(), "unsigned_b")
    configure(b, "-DCLEANER_SIGN_PKCS12=" + p12, "-DCLEANER_SIGN_PASSWORD_FILE=" + password)
    builds["cache_output"] = package(b, environment(), "cache")
    package(b, environment(SOURCE_DATE_EPOCH=str(DATED_EPOCH)), "dated")
    builds["commit_time"] = int(run("git", "-C", SOURCE, "log", "-1", "--format=%ct").stdout)
    signed = os.path.join(WORK, "signed", "cleaner.exe")
    os.makedirs(os.path.dirname(signed))
    with open(signed, "wb") as f:
        f.write(builds["cache"]["cleaner.exe"])
    builds["signed_path"] = signed


def verify(path):
    return subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", builds["cert"]],
                          capture_output=True, text=True)


class SignatureTest(unittest.TestCase):
    def test_without_a_certificate_the_package_is_unsigned_and_says_so(self):
        lines = [line for line in builds["unsigned_output"].splitlines()
                 if "signed" in line]
        self.assertEqual(len(lines), 1, builds["unsigned_output"])
        self.assertTrue(lines[0].startswith(UNSIGNED_LINE), lines[0])
        self.assertEqual(digest(builds["unsigned"]["cleaner.exe"]), digest(builds["built"]))
        self.assertNotIn(UNSIGNED_LINE, builds["cache_output"])

    def test_the_package_carries_its_files_and_their_sums(self):
        for name in ("unsigned", "env", "cache"):
            files = builds[name]
            self.assertEqual(sorted(files), ["SHA256SUMS", "USAGE.txt", "cleaner.exe",
                                             "config.ini"])
            expected = "".join(f"{hashlib.sha256(files[n]).hexdigest()} *{n}\n"
                               for n in ("cleaner.exe", "config.ini", "USAGE.txt"))
            self.assertEqual(files["SHA256SUMS"].decode(), expected, name)

    def test_the_signature_verifies_and_one_flipped_byte_breaks_it(self):
        path = builds["signed_path"]
        result = verify(path)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Signature verification: ok", result.stdout)
        self.assertNotEqual(verify_bytes(builds["unsigned"]["cleaner.exe"]).returncode, 0)
        data = bytearray(builds["cache"]["cleaner.exe"])
        # A byte of the code, far from the headers and the signature.
        data[len(data) // 3] ^= 0x01
        result = verify_bytes(bytes(data))
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn("MISMATCH", result.stdout + result.stderr)

    def test_two_signed_builds_are_identical(self):
        # Signed with SHA-256 at the commit's time, from another folder and with
        # the credentials given another way, the bytes are the same.
        self.assertNotEqual(digest(builds["cache"]["cleaner.exe"]), digest(builds["built"]))
        self.assertEqual(digest(builds["env"]["cleaner.exe"]),
                         digest(builds["cache"]["cleaner.exe"]))
        self.assertEqual(builds["env"]["SHA256SUMS"], builds["cache"]["SHA256SUMS"])

    def test_two_builds_give_the_same_package(self):
        self.assertEqual(digest(builds["zip"]["unsigned"]), digest(builds["zip"]["unsigned_b"]))
        self.assertEqual(digest(builds["zip"]["env"]), digest(builds["zip"]["cache"]))
        self.assertNotEqual(digest(builds["zip"]["unsigned"]), digest(builds["zip"]["cache"]))

    def test_the_package_entries_carry_the_commit_time_or_source_date_epoch(self):
        # In UTC, at the two-second granularity of ZIP times, whatever the files'
        # own times; all four files in one fixed order.
        for name, epoch in (("unsigned", builds["commit_time"]), ("cache", builds["commit_time"]),
                            ("dated", DATED_EPOCH)):
            with zipfile.ZipFile(io.BytesIO(builds["zip"][name])) as z:
                entries = z.infolist()
            self.assertEqual([e.filename for e in entries],
                             ["cleaner.exe", "config.ini", "USAGE.txt", "SHA256SUMS"], name)
            for entry in entries:
                self.assertEqual(calendar.timegm(entry.date_time + (0, 0, 0)), epoch - epoch % 2,
                                 f"{name}: {entry.filename}")
                self.assertEqual(entry.external_attr, 0o100644 << 16, f"{name}: {entry.filename}")


def digest(data):
    return hashlib.sha256(data).hexdigest()


def verify_bytes(data):
    path = os.path.join(WORK, "verify.exe")
    with open(path, "wb") as f:
        f.write(data)
    return verify(path)


class SignedRunTest(harness.CleanerCase):
    """The signed program runs as the unsigned one does, guarded end to end."""

    @classmethod
    def setUpClass(cls):
        harness.CLEANER_EXE = builds.get("signed_path", "")
        super().setUpClass()

    def test_the_signed_program_removes_the_suite(self):
        self.run_cleaner(INSTALLATION, removed=list(VERBS.values()) + MENU_ENTRIES + [SETTINGS],
                         scripts=SCRIPTS)


if __name__ == "__main__":
    unittest.main()
