"""Runs cleaner.exe in its failing case on a virtual X display (Xvfb), waits for
the error box, takes a picture of it, presses OK and returns the exit status.

    error_box.py --prefix PREFIX --exe cleaner.exe --work DIR --picture OUT.png

Used by the test gui.error_box and by scripts/error-box-picture. The prefix is the
caller's own: its server is started here with this display and stopped at the end.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_DIR = os.path.join(HERE, "..", "wine")
TITLE = "Application Error"

# The failing case the run sets up:
# - "class-value": the class value of .exe in HKEY_CLASSES_ROOT is a REG_DWORD, so
#   reading it raises ERegistryException;
# - "no-scripts": the working directory has no Scripts folder, so reading the
#   scripts list (switch IEForm, on by default) raises EInOutError.
CASES = ("class-value", "no-scripts")
DEFAULT_CASE = "no-scripts"


def log(text):
    print(f"error_box: {text}", flush=True)


def start_xvfb():
    """Starts Xvfb on a free display; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    return xvfb, ":" + number.decode().strip()


def x(env, *args, check=True):
    return subprocess.run(list(args), env=env, capture_output=True, text=True, check=check,
                          stdin=subprocess.DEVNULL)


def reg(env, *args, check=True):
    subprocess.run([os.path.join(WINE_DIR, "wine64"), "reg", *args, "/f"], env=env, check=check, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def find_window(env, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = x(env, "xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$",
                  check=False).stdout.split()
        if found:
            return found[0]
        time.sleep(0.5)
    return None


def run(prefix, exe, work, picture, case, timeout):
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, WINEDEBUG="-all")
    cleaner = None
    try:
        # A server left from another display would draw elsewhere.
        subprocess.run([os.path.join(WINE_DIR, "wine-prefix"), "stop", prefix], check=True)
        subprocess.run([os.path.join(WINE_DIR, "wine-prefix"), "ensure", prefix], env=env,
                       check=True)
        # No window manager runs here: Wine draws the caption and frame itself.
        reg(env, "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Decorated", "/d", "N")
        reg(env, "delete", "HKCR\\.exe", check=False)
        if case == "class-value":
            reg(env, "add", "HKCR\\.exe", "/ve", "/t", "REG_DWORD", "/d", "1")

        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "app"))
        os.makedirs(os.path.join(work, "cwd"))  # no Scripts folder in it
        shutil.copyfile(exe, os.path.join(work, "app", "cleaner.exe"))
        cleaner = subprocess.Popen(
            [os.path.join(WINE_DIR, "wine-run"), prefix, os.path.join(work, "app", "cleaner.exe")],
            cwd=os.path.join(work, "cwd"), env=env, stdin=subprocess.DEVNULL)

        window = find_window(env, timeout)
        if window is None:
            log(f"no window titled {TITLE!r} appeared within {timeout} s")
            return None
        log(f"window {window}: {x(env, 'xdotool', 'getwindowgeometry', window).stdout.strip()}")
        time.sleep(2)  # let it finish painting
        x(env, "import", "-display", display, "-window", window,
          "-define", "png:exclude-chunks=date,time", picture)
        width, height, colours = map(int, x(env, "identify", "-format", "%w %h %k",
                                            picture).stdout.split())
        log(f"picture: {picture}, {width}x{height}, {colours} colours")
        if width < 150 or height < 60 or colours < 3:
            log("the picture shows no box")
            return None

        x(env, "xdotool", "windowfocus", "--sync", window, check=False)
        x(env, "xdotool", "key", "--clearmodifiers", "Return")
        try:
            status = cleaner.wait(timeout=120)
        except subprocess.TimeoutExpired:
            log("the program did not end after OK was pressed")
            return None
        if find_window(env, 0.1) is not None:
            log("the box is still there")
            return None
        log(f"exit status {status}")
        return status
    finally:
        if cleaner is not None and cleaner.poll() is None:
            cleaner.kill()
            cleaner.wait()
        if case == "class-value":
            reg(env, "delete", "HKCR\\.exe", check=False)
        subprocess.run([os.path.join(WINE_DIR, "wine-prefix"), "stop", prefix], check=False)
        xvfb.terminate()
        xvfb.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--picture", required=True)
    parser.add_argument("--case", choices=CASES, default=DEFAULT_CASE)
    parser.add_argument("--timeout", type=float, default=180)
    parser.add_argument("--expect-status", type=int,
                        help="fail unless the run ends with this status")
    args = parser.parse_args()
    status = run(os.path.abspath(args.prefix), os.path.abspath(args.exe),
                 os.path.abspath(args.work), os.path.abspath(args.picture), args.case,
                 args.timeout)
    if status is None:
        return 2
    if args.expect_status is not None and status != args.expect_status:
        log(f"expected exit status {args.expect_status}, got {status}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
