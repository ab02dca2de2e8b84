"""Writes the release ZIP from the staged package folder, the same bytes for the
same files: the entries in the order given, each stamped with one fixed time (in
UTC, at the ZIP format's two-second granularity), with fixed attributes and no
extra fields, compressed with deflate at a fixed level.

    zip_package.py --epoch SECONDS --output ZIP FOLDER NAME...
"""

import argparse
import os
import time
import zipfile

# The earliest time a ZIP entry can carry: 1980-01-01 00:00:00.
ZIP_EPOCH = 315532800
UNIX = 3
REGULAR_FILE = 0o100644


def entry_time(epoch):
    t = time.gmtime(max(epoch, ZIP_EPOCH))
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("folder")
    parser.add_argument("names", nargs="+")
    args = parser.parse_args()

    partial = args.output + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in args.names:
            with open(os.path.join(args.folder, name), "rb") as f:
                data = f.read()
            info = zipfile.ZipInfo(name, entry_time(args.epoch))
            info.create_system = UNIX
            info.external_attr = REGULAR_FILE << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)
    os.replace(partial, args.output)


if __name__ == "__main__":
    main()
