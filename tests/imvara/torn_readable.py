#!/usr/bin/env python3
"""Updates cut short, read by other programs as the document before them.

Each document of pdf_fixtures.py that the library extends gets a large page
appended (imvara_pdf_pages, "append-large": some hundred KB, so that a cut
leaves a long torn tail, as a scanned page does); the result is then cut at
30 points spread over the update, as a kill in the middle of the write
leaves it, and every cut file is read by poppler (pdfinfo) and by qpdf
(--show-npages). A cut file reads when the reader opens it and counts the
old pages (or, once the new page-tree nodes are written, the new count).
Prints, per document, how many cuts each reader reads.

    torn_readable.py <work folder> [--least <share>] [--wine] <writer command...>

With --least, fails when poppler or qpdf reads fewer than that share of the
cuts of a document whose newest section is a cross-reference stream and
that keeps no object in an object stream. (Neither reader looks into object
streams when it rebuilds a damaged file's cross-reference, so where the
catalog or the pages lie in one, only cuts within the last kilobyte of the
update, whose "startxref" the readers still find, and poppler's first
section of a linearized document read.)
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdf_fixtures import make_fixtures, read, write  # noqa: E402

CUTS = 30

args = sys.argv[1:]
work = os.path.abspath(args.pop(0))
least = None
if args and args[0] == "--least":
    args.pop(0)
    least = float(args.pop(0))
wine = False
if args and args[0] == "--wine":
    wine = True
    args.pop(0)
writer = args


def windows_path(path):
    return "Z:" + path if wine else path


def pages_poppler(path):
    result = subprocess.run(["pdfinfo", path], capture_output=True, check=False)
    found = re.search(rb"Pages:\s+(\d+)", result.stdout)
    return int(found.group(1)) if result.returncode == 0 and found else None


def pages_qpdf(path):
    result = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, check=False)
    # 3: read with warnings (a damaged file recovered)
    if result.returncode not in (0, 3) or not result.stdout.strip().isdigit():
        return None
    return int(result.stdout.strip())


def newest_section_is_stream(data):
    start = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    return not data[start:start + 30].lstrip().startswith(b"xref")


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    fixtures = [(name, path) for name, path, refused in
                make_fixtures(os.path.join(work, "fixtures")) if not refused]
    ops_path = os.path.join(work, "operations.txt")
    targets = []
    with open(ops_path, "w") as ops:
        for name, path in fixtures:
            target = os.path.join(work, name + "-large.pdf")
            shutil.copy(path, target)
            targets.append((name, path, target))
            ops.write("append-large 0 %s\n" % windows_path(target))
    result = subprocess.run(writer + [windows_path(ops_path)], capture_output=True, check=False)
    codes = [int(line) for line in result.stdout.decode().split()]
    if len(codes) != len(targets):
        print("the writer answered %d of %d" % (len(codes), len(targets)))
        return 1
    failures = []
    print("%-34s %-7s %8s %8s" % ("document", "section", "poppler", "qpdf"))
    totals = {}
    for code, (name, path, target) in zip(codes, targets):
        if code != 0:
            failures.append("%s: result %d" % (name, code))
            continue
        original, written = read(path), read(target)
        stream = newest_section_is_stream(original)
        old = pages_poppler(path)
        update = len(written) - len(original)
        readers = {"poppler": 0, "qpdf": 0}
        for k in range(1, CUTS + 1):
            cut = len(original) + update * k // (CUTS + 1)
            torn = os.path.join(work, "torn.pdf")
            write(torn, written[:cut])
            for reader, count in (("poppler", pages_poppler), ("qpdf", pages_qpdf)):
                if count(torn) in (old, old + 1):
                    readers[reader] += 1
        style = "stream" if stream else "table"
        print("%-34s %-7s %5d/%d %5d/%d" % (name, style, readers["poppler"], CUTS,
                                            readers["qpdf"], CUTS))
        for reader in readers:
            done, total = totals.get((style, reader), (0, 0))
            totals[(style, reader)] = (done + readers[reader], total + CUTS)
        if least is not None and stream and b"/ObjStm" not in original:
            for reader, done in readers.items():
                if done < least * CUTS:
                    failures.append("%s: %s read %d of %d cuts" % (name, reader, done, CUTS))
    for (style, reader), (done, total) in sorted(totals.items()):
        print("%s sections, %s: %d of %d cuts read (%.0f%%)" % (
            style, reader, done, total, 100.0 * done / total))
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


sys.exit(main())
