#!/usr/bin/python3
"""Checks the report Chromium opened: the expected number of figures, each an
embedded PNG that decodes to a picture, no reference to anything outside the
page, and a screenshot that is a real PNG.

    check_report.py REPORT.html SCREENSHOT.png FIGURES
"""
import base64
import re
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def main():
    page = open(sys.argv[1], encoding="utf-8").read()
    shot = open(sys.argv[2], "rb").read()
    want = int(sys.argv[3])
    imgs = re.findall(r"<img\b[^>]*>", page)
    uris = re.findall(r'<img\b[^>]*\bsrc="data:image/png;base64,([A-Za-z0-9+/=]+)"', page)
    problems = []
    if len(imgs) != want or len(uris) != want:
        problems.append(f"{len(imgs)} images, {len(uris)} embedded PNGs; expected {want}")
    for k, u in enumerate(uris):
        size = png_size(base64.b64decode(u))
        if not size or min(size) < 50:
            problems.append(f"figure {k + 1} is not a picture ({size})")
    if re.search(r'\b(src|href)="(https?:|//)', page):
        problems.append("the page refers to something online")
    size = png_size(shot)
    if not size or min(size) < 100:
        problems.append(f"the screenshot is not a picture ({size})")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
