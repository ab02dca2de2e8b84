"""Builds cleaner.exe afresh in a second folder and compares it byte for byte with
the given build's. A difference means a time stamp, a build folder or some other
build-dependent value got into the image."""

import argparse
import shutil
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--toolchain", required=True)
    parser.add_argument("--build-type", required=True)
    parser.add_argument("--expected", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.build, ignore_errors=True)
    subprocess.run(["cmake", "-S", args.source, "-B", args.build, "-G", "Ninja",
                    f"--toolchain={args.toolchain}", f"-DCMAKE_BUILD_TYPE={args.build_type}",
                    "-DCLEANER_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "--target", "cleaner"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(args.expected, "rb") as f:
        expected = f.read()
    with open(f"{args.build}/cleaner/cleaner.exe", "rb") as f:
        rebuilt = f.read()
    if rebuilt == expected:
        print(f"identical: {len(rebuilt)} bytes")
        shutil.rmtree(args.build, ignore_errors=True)
        return 0
    differing = [i for i, (a, b) in enumerate(zip(expected, rebuilt)) if a != b]
    print(f"the images differ: {len(expected)} and {len(rebuilt)} bytes, "
          f"{len(differing)} differing bytes, the first at offsets "
          f"{', '.join(hex(i) for i in differing[:16])}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
