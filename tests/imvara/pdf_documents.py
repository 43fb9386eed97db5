#!/usr/bin/env python3
"""PDF documents from other programs, extended by the image library.

Starts from the documents of pdf_fixtures.py, made at run time mostly with
Debian's tools. The writer program (imvara_pdf_pages under Wine) appends a
page to each and inserts one as the second page; then some of the documents
it made are cut inside the update at many offsets and extended again. Every result is read back natively: qpdf
--check, pdfinfo, pdfimages -list and pdftoppm of every page.

    pdf_documents.py <work folder> [--wine] <writer command...>

The writer command is run with one argument, a file of operations, one a
line: "<append|insert> <position> <path>"; it prints one result code a line.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdf_fixtures import make_fixtures, read, run, write  # noqa: E402

args = sys.argv[1:]
work = os.path.abspath(args.pop(0))
wine = False
if args and args[0] == "--wine":
    wine = True
    args.pop(0)
writer = args
failures = []

# The page the writer adds: the colour fixture, 48 x 32 pixels.
NEW_IMAGE = ("48", "32")


# ---- the writer ---------------------------------------------------------------

def windows_path(path):
    return "Z:" + path if wine else path


def run_writer(operations):
    """operations: [(mode, position, path)]; the result code of each."""
    ops = os.path.join(work, "operations-%d.txt" % len(os.listdir(work)))
    with open(ops, "w") as f:
        for mode, position, path in operations:
            f.write("%s %d %s\n" % (mode, position, windows_path(path)))
    result = subprocess.run(writer + [windows_path(ops)], capture_output=True, check=False)
    codes = [int(line) for line in result.stdout.decode().split()]
    if len(codes) != len(operations):
        raise RuntimeError("writer answered %d of %d operations: %s" % (
            len(codes), len(operations), result.stderr.decode(errors="replace")[:600]))
    return codes


# ---- reading back -------------------------------------------------------------

def page_count(path):
    info = run("pdfinfo", path).stdout.decode(errors="replace")
    return int(re.search(r"Pages:\s+(\d+)", info).group(1))


def page_boxes(path, pages):
    """Each page's size and rotation as poppler shows them."""
    info = run("pdfinfo", "-f", "1", "-l", str(pages), path).stdout.decode(errors="replace")
    sizes = re.findall(r"Page\s+\d+ size:\s+([\d.]+ x [\d.]+) pts", info)
    rotations = re.findall(r"Page\s+\d+ rot:\s+(\d+)", info)
    return list(zip(sizes, rotations))


# The new page as poppler shows it: 48 x 32 pixels at 300 x 200 dpi, turned
# by nothing it could inherit.
NEW_BOX = ("11.52 x 11.52", "0")


def check_document(what, *args):
    try:
        check_document_pages(what, *args)
    except RuntimeError as error:  # a reader that refused the document
        failures.append("%s: %s" % (what, error))


def check_document_pages(what, path, old_boxes, new_pages, old_bytes, stream_style):
    """Read natively: qpdf, pdfinfo, pdfimages, pdftoppm of every page. The
    old pages keep their sizes and rotations around the new ones."""
    pages = len(old_boxes) + len(new_pages)
    boxes = list(old_boxes)
    for page in new_pages:
        boxes.insert(page - 1, NEW_BOX)
    data = read(path)
    if not data.startswith(old_bytes):
        failures.append("%s: the old bytes changed" % what)
    checked = run("qpdf", "--check", path, check=False)
    if checked.returncode != 0:
        failures.append("%s: qpdf --check %d: %s" % (what, checked.returncode,
                                                      checked.stdout.decode(errors="replace")[-300:]))
    got = page_count(path)
    if got != pages:
        failures.append("%s: %d pages instead of %d" % (what, got, pages))
    elif page_boxes(path, pages) != boxes:
        failures.append("%s: pages %s, not %s" % (what, page_boxes(path, pages), boxes))
    listing = run("pdfimages", "-list", path).stdout.decode(errors="replace").splitlines()[2:]
    ours = sorted(int(row.split()[0]) for row in listing if tuple(row.split()[3:5]) == NEW_IMAGE)
    if ours != new_pages:
        failures.append("%s: the new pages are %s, not %s" % (what, ours, new_pages))
    rendered = run("pdftoppm", "-r", "9", "-f", "1", "-l", str(pages), path,
                   os.path.join(work, "render"), check=False)
    errors = rendered.stderr.decode(errors="replace")
    if rendered.returncode != 0 or "Error" in errors:
        failures.append("%s: pdftoppm: %s" % (what, errors[:300]))
    renders = [f for f in os.listdir(work) if f.startswith("render")]
    if len(renders) != pages:
        failures.append("%s: pdftoppm made %d pages of %d" % (what, len(renders), pages))
    for f in renders:
        os.remove(os.path.join(work, f))
    # After a cross-reference stream, a stream; after a table, a table.
    update = data[len(old_bytes):]
    wrote_stream = b"/Type /XRef" in update and b"\nxref\n" not in update
    if stream_style is not None and wrote_stream != stream_style:
        failures.append("%s: the update ends with a %s" % (what, "stream" if wrote_stream else "table"))


def newest_section_is_stream(path):
    data = read(path)
    start = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    return not data[start:start + 30].lstrip().startswith(b"xref")


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    fixtures = make_fixtures(os.path.join(work, "fixtures"))

    # Append a page, and insert one as the second page, to every document.
    operations, expected = [], []
    for name, path, refused in fixtures:
        original = read(path)
        pages = None if refused else page_count(path)
        boxes = None if refused else page_boxes(path, pages)
        for mode, position in (("append", 0), ("insert", 1)):
            target = os.path.join(work, "%s-%s.pdf" % (name, mode))
            shutil.copy(path, target)
            operations.append((mode, position, target))
            expected.append((name, mode, target, original, boxes, refused,
                             None if refused else newest_section_is_stream(path)))
    codes = run_writer(operations)
    torn_operations, torn_expected = [], []
    for code, (name, mode, target, original, boxes, refused, stream) in zip(codes, expected):
        what = "%s %s" % (name, mode)
        if refused:
            if code != 8:
                failures.append("%s: result %d, not 8 (encrypted)" % (what, code))
            if read(target) != original:
                failures.append("%s: an encrypted document changed" % what)
            continue
        if code != 0:
            failures.append("%s: result %d" % (what, code))
            continue
        pages = len(boxes)
        new_page = pages + 1 if mode == "append" else 2
        check_document(what, target, boxes, [new_page], original, stream)
        # The update cut short at many places, then the document extended
        # again: every old page and the new one are there.
        if mode == "append" and name in ("ghostscript", "qpdf-object-streams", "hybrid-reference"):
            written = read(target)
            update = len(written) - len(original)
            cuts = sorted({len(original) + update * k // 16 for k in range(1, 16)}
                          | {len(original) + 1, len(written) - 2, len(written) - 4,
                             len(written) - 7, len(written) - 12})
            torn_files = [("%s-torn-at-%d.pdf" % (name, cut), written[:cut]) for cut in cuts]
            # An update cut inside a long image: the whole revision lies
            # further back than the end of the file.
            torn_files.append(("%s-torn-in-a-long-image.pdf" % name, original + (
                b"\n%d 0 obj\n<</Length 400000>>\nstream\n" % (len(boxes) + 900)
                + bytes(range(256)) * 600)))
            for file_name, torn_bytes in torn_files:
                torn = os.path.join(work, file_name)
                write(torn, torn_bytes)
                torn_operations.append(("append", 0, torn))
                torn_expected.append((name, torn, torn_bytes, boxes))
    codes = run_writer(torn_operations)
    for code, (name, torn, cut_bytes, boxes) in zip(codes, torn_expected):
        what = os.path.basename(torn)
        if code != 0:
            failures.append("%s: result %d" % (what, code))
            continue
        # The cut-short update is left unreferenced; the new one follows.
        check_document(what, torn, boxes, [len(boxes) + 1], cut_bytes, None)

    for failure in failures:
        print("FAIL", failure)
    print("%d documents extended, %d torn documents extended, %d failures" % (
        len(operations), len(torn_operations), len(failures)))
    return 1 if failures else 0


sys.exit(main())
