#!/usr/bin/env python3
"""Reads back an A0 file of a0_bench.exe with Debian's tools: its size in
pixels, and the rows the scanner draws at the sampled places against the
file's rows (decoded by tifftopnm or djpeg; a PDF's image taken out by
pdfimages first). Lossless files must hold the rows exactly; JPEG ones within
a mean difference of a few levels.

    a0_check.py FILE ROWS.ppm ROWS.txt
"""
import os
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 19866, 28087


def read_header(stream):
    """The header of a binary PPM from a stream: width, height."""
    words = []
    while len(words) < 4:
        line = stream.readline()
        if not line:
            raise SystemExit("no PPM header")
        line = line.split(b"#")[0]
        words += line.split()
    if words[0] != b"P6" or words[3] != b"255":
        raise SystemExit("not an 8-bit PPM: %r" % words)
    return int(words[1]), int(words[2])


def decoded_rows(command, wanted):
    """The rows numbered in wanted of the PPM that command writes."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE)
    width, height = read_header(process.stdout)
    rows = {}
    row_bytes = 3 * width
    for y in range(height):
        data = process.stdout.read(row_bytes)
        if len(data) != row_bytes:
            raise SystemExit("the decoder stopped at row %d" % y)
        if y in wanted:
            rows[y] = data
    process.stdout.close()
    if process.wait() != 0:
        raise SystemExit("%s failed" % command[0])
    return width, height, rows


def main():
    path, reference, numbers = sys.argv[1:4]
    with open(numbers) as f:
        wanted = [int(line) for line in f if line.strip()]
    with open(reference, "rb") as f:
        width, count = read_header(f)
        drawn = {y: f.read(3 * width) for y in wanted}
    lossless = path.endswith(".tif")
    with tempfile.TemporaryDirectory() as folder:
        if path.endswith(".pdf"):
            info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True)
            print("  pdfinfo:", [l for l in info.stdout.splitlines() if l.startswith("Page size")][0])
            subprocess.run(["pdfimages", "-j", path, os.path.join(folder, "image")], check=True)
            images = sorted(os.listdir(folder))
            if images != ["image-000.jpg"]:
                raise SystemExit("pdfimages found %r" % images)
            path = os.path.join(folder, images[0])
        command = ["tifftopnm", path] if lossless else ["djpeg", "-ppm", path]
        got_width, got_height, rows = decoded_rows(command, set(wanted))
    if (got_width, got_height) != (WIDTH, HEIGHT):
        raise SystemExit("size %dx%d, not %dx%d" % (got_width, got_height, WIDTH, HEIGHT))
    worst = 0.0
    for y in wanted:
        a, b = rows[y], drawn[y]
        if lossless:
            if a != b:
                raise SystemExit("row %d differs from the scanner's" % y)
            continue
        mean = sum(abs(p - q) for p, q in zip(a, b)) / len(a)
        worst = max(worst, mean)
        if mean > 4:
            raise SystemExit("row %d: mean difference %.2f levels" % (y, mean))
    print("  read back: %dx%d, %d sampled rows %s" % (
        got_width, got_height, len(wanted),
        "exactly the scanner's" if lossless else "within %.2f levels on average" % worst))


if __name__ == "__main__":
    main()
