#!/usr/bin/env python3
"""A picture that differs from its reviewed one fails its test, and still leaves the picture
(to look at, and to become the reviewed one after a deliberate change) and a map of the
differing pixels beside it; the same picture compared with itself passes.

Usage: changed_picture.py SCREENSHOT_TOOL OUT_DIR OTHER_GOLDEN [tool arguments...]
OTHER_GOLDEN is a reviewed picture of the same size that the arguments do not draw.
Exit 0 when all of that holds, 1 with what did not."""
import os
import shutil
import subprocess
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def render(tool, out, golden, args):
    return subprocess.run([tool, *args, "--out", out, "--compare", golden],
                          capture_output=True, text=True)


def is_png(path):
    with open(path, "rb") as f:
        return f.read(len(PNG_SIGNATURE)) == PNG_SIGNATURE


def main():
    tool, out_dir, other_golden, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    changed = os.path.join(out_dir, "changed.png")
    faults = []
    run = render(tool, changed, other_golden, args)
    if run.returncode != 1:
        faults.append(f"a changed picture exited {run.returncode}, not 1: {run.stderr}")
    if not os.path.exists(changed) or not is_png(changed):
        faults.append("a changed picture left no PNG picture to look at")
    if not os.path.exists(changed + ".diff.png"):
        faults.append("a changed picture left no map of its differing pixels")
    if not faults:
        again = render(tool, os.path.join(out_dir, "same.png"), changed, args)
        if again.returncode != 0:
            faults.append(f"a picture compared with itself exited {again.returncode}: "
                          f"{again.stderr}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
