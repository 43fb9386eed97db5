#!/usr/bin/env python3
"""Reads back the multi-page files that endtoend_multipage_files wrote under
Wine, with Debian's own tools (tiffinfo, tiffsplit, tifftopnm, pdfinfo,
pdfimages), and compares every page with the page the scanner drew, which
the Wine step left beside them as expected/<file>.<position>.ppm.

    read_back.py <files folder> <case>

Lossless pages must match exactly; JPEG pages must be near their own page
and nearer to it than to any other page of the file.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from netpbm import read_pnm_file, run  # noqa: E402

# What each case's files must say beyond their pages: the encoding of PDF
# images as pdfimages names it, the TIFF compression as tiffinfo names it.
CASES = {
    "AppendTwoBatchesToOneTiff": {},
    "AppendFrontAndBackPdfs": {},
    "MultiPageDuplexPdf": {"batch.pdf": {"enc": "jpeg"}},
    "MultiPageFrontAndBackTiffs": {},
    "MultiPageSecondBatchGoesInFront": {},
    "GroupFourTiffByFormatCode": {"g4.tif": {"compression": "CCITT Group 4"}},
    "LosslessPdfByFormatCode": {"lossless.pdf": {"enc": "image"}},
    "BitmapHandlesIntoOnePdf": {},
}
JPEG_TOLERANCE = 12  # mean absolute difference per sample, of 255
PAGE_SIZE = (437, 620)  # A5 at 75 dpi


def mean_difference(a, b):
    if len(a) != len(b):
        return 255.0
    step = 7  # every seventh sample is plenty to tell pages apart
    total = sum(abs(x - y) for x, y in zip(a[::step], b[::step]))
    return total / len(a[::step])


def tiff_pages(path, work, expect):
    """Checks the directories of a TIFF; returns (decoded pages, lossy)."""
    info = run("tiffinfo", path)
    directories = info.count("TIFF Directory at offset")
    sizes = re.findall(r"Image Width: (\d+) Image Length: (\d+)", info)
    resolutions = re.findall(r"Resolution: ([\d.]+), ([\d.]+) pixels/inch", info)
    compressions = re.findall(r"Compression Scheme: (.+)", info)
    problems = []
    if any((int(w), int(h)) != PAGE_SIZE for w, h in sizes) or len(sizes) != directories:
        problems.append("page sizes %s" % sizes)
    if len(resolutions) != directories or any(float(x) != 75 or float(y) != 75 for x, y in resolutions):
        problems.append("resolutions %s" % resolutions)
    if "compression" in expect and any(c.strip() != expect["compression"] for c in compressions):
        problems.append("compression %s, not %s" % (compressions, expect["compression"]))
    prefix = os.path.join(work, "page")
    run("tiffsplit", path, prefix)
    pages = []
    for name in sorted(n for n in os.listdir(work) if n.startswith("page") and n.endswith(".tif")):
        pnm = os.path.join(work, name + ".pnm")
        with open(pnm, "wb") as out:
            subprocess.run(["tifftopnm", os.path.join(work, name)], stdout=out, stderr=subprocess.DEVNULL, check=True)
        pages.append(read_pnm_file(pnm))
    if len(pages) != directories:
        problems.append("tiffsplit gave %d pages for %d directories" % (len(pages), directories))
    lossy = any("JPEG" in c for c in compressions)
    return pages, lossy, problems


def pdf_pages(path, work, expect):
    info = run("pdfinfo", path)
    match = re.search(r"Pages:\s+(\d+)", info)
    count = int(match.group(1)) if match else -1
    problems = []
    listing = run("pdfimages", "-list", path).splitlines()[2:]
    images = [line.split() for line in listing if line.strip()]
    if [int(i[0]) for i in images] != list(range(1, count + 1)):
        problems.append("not one image per page: pages %s of %d" % ([i[0] for i in images], count))
    for image in images:
        width, height, enc, xppi, yppi = int(image[3]), int(image[4]), image[8], image[12], image[13]
        if (width, height) != PAGE_SIZE:
            problems.append("page %s is %dx%d" % (image[0], width, height))
        if float(xppi) != 75 or float(yppi) != 75:
            problems.append("page %s at %s x %s ppi" % (image[0], xppi, yppi))
        if "enc" in expect and enc != expect["enc"]:
            problems.append("page %s encoded %s, not %s" % (image[0], enc, expect["enc"]))
    run("pdfimages", path, os.path.join(work, "img"))
    names = sorted(n for n in os.listdir(work) if n.startswith("img-"))
    pages = [read_pnm_file(os.path.join(work, n)) for n in names]
    if len(pages) != count:
        problems.append("pdfimages gave %d images for %d pages" % (len(pages), count))
    lossy = any(i[8] == "jpeg" for i in images)
    return pages, lossy, problems


def check_file(folder, name, expect):
    expected_dir = os.path.join(folder, "expected")
    positions = sorted(int(n[len(name) + 1:-4]) for n in os.listdir(expected_dir)
                       if n.startswith(name + ".") and n.endswith(".ppm"))
    expected = [read_pnm_file(os.path.join(expected_dir, "%s.%d.ppm" % (name, p))) for p in positions]
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(folder, name)
        reader = tiff_pages if name.endswith(".tif") else pdf_pages
        pages, lossy, problems = reader(path, work, expect)
    if len(pages) != len(expected):
        problems.append("%d pages, %d expected" % (len(pages), len(expected)))
        return problems
    for index, (page, wanted) in enumerate(zip(pages, expected)):
        if page[:2] != wanted[:2]:
            problems.append("page %d is %dx%d" % (index, page[0], page[1]))
            continue
        if not lossy:
            if page[2] != wanted[2]:
                problems.append("page %d differs from the page the scanner drew (difference %.2f)"
                                % (index, mean_difference(page[2], wanted[2])))
            continue
        own = mean_difference(page[2], wanted[2])
        if own > JPEG_TOLERANCE:
            problems.append("page %d is %.1f away from its page" % (index, own))
        for other_index, other in enumerate(expected):
            if other_index != index and other[2] != wanted[2] and mean_difference(page[2], other[2]) <= own:
                problems.append("page %d looks more like page %d" % (index, other_index))
    return problems


def main():
    root, case = sys.argv[1], sys.argv[2]
    folder = os.path.join(root, "Files_MultiPage.Writes_" + case)
    if not os.path.isdir(os.path.join(folder, "expected")):
        print("FAIL %s: the Wine step left no files in %s" % (case, folder))
        return 1
    names = sorted(n for n in os.listdir(folder) if n != "expected")
    problems = []
    for name in names:
        found = check_file(folder, name, CASES[case].get(name, {}))
        problems += ["%s: %s" % (name, p) for p in found]
        if not found:
            print("ok   %s/%s" % (case, name))
    for problem in problems:
        print("FAIL %s/%s" % (case, problem))
    return 1 if problems or not names else 0


if __name__ == "__main__":
    sys.exit(main())
