#!/usr/bin/env python3
"""PDF documents from other programs, extended by the image library.

Makes starting documents at run time with Debian's tools (Ghostscript's
pdfwrite, qpdf with object streams, linearized and encrypted, pdfunite,
pdftocairo, img2pdf) and a few made here byte by byte (hybrid reference,
deep page tree with inherited attributes, an update already in place, a
trailer /Size one too small, versions 1.0 and 2.0). The writer program
(imvara_pdf_pages under Wine) appends a page to each and inserts one as the
second page; then every document it made is cut inside its update at many
offsets and extended again. Every result is read back natively: qpdf
--check, pdfinfo, pdfimages -list and pdftoppm of every page.

    pdf_documents.py <work folder> [--wine] <writer command...>

The writer command is run with one argument, a file of operations, one a
line: "<append|insert> <position> <path>"; it prints one result code a line.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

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


def run(*command, check=True):
    result = subprocess.run(command, capture_output=True, check=False)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), result.returncode,
                                                   result.stderr.decode(errors="replace")[:400]))
    return result


# ---- documents made here byte by byte -----------------------------------------

def classic_pdf(objects, version="1.4", extra_trailer=b""):
    """objects: {number: body}; a classic cross-reference table."""
    out = b"%PDF-" + version.encode() + b"\n%\xe2\xe3\xcf\xd3\n"
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    size = max(objects) + 1
    start = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        if number in offsets:
            out += b"%010d 00000 n \n" % offsets[number]
        else:
            out += b"0000000000 65535 f \n"
    out += b"trailer\n<</Size %d /Root 1 0 R%s>>\nstartxref\n%d\n%%%%EOF\n" % (size, extra_trailer,
                                                                               start)
    return out


def gray_image(number_width, number_height, shade):
    data = bytes((shade + x * 7 + y * 3) & 0xFF for y in range(number_height) for x in range(number_width))
    return (b"<</Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
            b"/BitsPerComponent 8 /Length %d>>\nstream\n" % (number_width, number_height, len(data))
            + data + b"\nendstream")


def drawing():
    text = b"q 100 0 0 80 10 10 cm /Im Do Q"
    return b"<</Length %d>>\nstream\n" % len(text) + text + b"\nendstream"


def deep_tree_pdf():
    """Four levels; MediaBox, Resources and Rotate only on the nodes above
    the pages, so every page inherits them."""
    objects = {
        1: b"<</Type /Catalog /Pages 2 0 R>>",
        2: b"<</Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /MediaBox [0 0 200 150] "
           b"/Resources <</XObject <</Im 20 0 R>>>>>>",
        3: b"<</Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 2 /Rotate 90>>",
        4: b"<</Type /Pages /Parent 2 0 R /Kids [6 0 R 7 0 R] /Count 2 /MediaBox [0 0 300 100]>>",
        5: b"<</Type /Pages /Parent 3 0 R /Kids [8 0 R 9 0 R] /Count 2>>",
        6: b"<</Type /Page /Parent 4 0 R /Contents 21 0 R>>",
        7: b"<</Type /Page /Parent 4 0 R /Contents 21 0 R>>",
        8: b"<</Type /Page /Parent 5 0 R /Contents 21 0 R>>",
        9: b"<</Type /Page /Parent 5 0 R /Contents 21 0 R>>",
        20: gray_image(20, 10, 40),
        21: drawing(),
    }
    return classic_pdf(objects, "1.3")


def simple_objects(pages):
    kids = b" ".join(b"%d 0 R" % (10 + i) for i in range(pages))
    objects = {1: b"<</Type /Catalog /Pages 2 0 R>>",
               2: b"<</Type /Pages /Kids [%s] /Count %d>>" % (kids, pages),
               3: gray_image(20, 10, 90), 4: drawing()}
    for i in range(pages):
        objects[10 + i] = (b"<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] "
                           b"/Resources <</XObject <</Im 3 0 R>>>> /Contents 4 0 R>>")
    return objects


def hybrid_pdf():
    """A table whose trailer names a cross-reference stream (/XRefStm) for
    the objects kept in an object stream: the catalog and the page-tree root."""
    objects = simple_objects(2)
    compressed = {1: objects.pop(1), 2: objects.pop(2)}
    out = b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    # The object stream (30) with objects 1 and 2.
    header, body = b"", b""
    for number in sorted(compressed):
        header += b"%d %d " % (number, len(body))
        body += compressed[number] + b"\n"
    data = zlib.compress(header + body)
    offsets[30] = len(out)
    out += (b"30 0 obj\n<</Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d>>\nstream\n"
            % (len(compressed), len(header), len(data)) + data + b"\nendstream\nendobj\n")
    # The cross-reference stream (31) of the compressed objects.
    rows = b"".join(struct.pack(">BHB", 2, 30, i) for i in range(len(compressed)))
    stream_offset = len(out)
    out += (b"31 0 obj\n<</Type /XRef /Size 32 /W [1 2 1] /Index [1 2] /Length %d>>\nstream\n"
            % len(rows) + rows + b"\nendstream\nendobj\n")
    # The table leaves the compressed objects out: the stream names them.
    start = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for number in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (number, offsets[number])
    out += (b"trailer\n<</Size 32 /Root 1 0 R /XRefStm %d>>\nstartxref\n%d\n%%%%EOF\n"
            % (stream_offset, start))
    return out


def updated_pdf():
    """A document that already carries an update: the root rewritten with
    one page more, a table with /Prev."""
    objects = simple_objects(2)
    out = classic_pdf(objects, "1.4")
    previous = int(re.findall(rb"startxref\n(\d+)", out)[-1])
    page = len(out)
    out += b"12 0 obj\n" + objects[10] + b"\nendobj\n"
    root = len(out)
    out += b"2 0 obj\n<</Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3>>\nendobj\n"
    start = len(out)
    out += (b"xref\n2 1\n%010d 00000 n \n12 1\n%010d 00000 n \ntrailer\n<</Size 13 /Root 1 0 R "
            b"/Prev %d>>\nstartxref\n%d\n%%%%EOF\n" % (root, page, previous, start))
    return out


def png(width, height, seed):
    rows = b"".join(b"\0" + bytes(((x * 9 + y * 5 + seed * k) & 0xFF) for x in range(width)
                                  for k in range(3)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


POSTSCRIPT = b"""%!PS
<< /PageSize [200 300] >> setpagedevice
newpath 20 20 moveto 180 280 lineto stroke showpage
<< /PageSize [300 200] >> setpagedevice
newpath 20 20 moveto 280 180 lineto stroke showpage
<< /PageSize [250 250] >> setpagedevice
newpath 20 200 moveto 200 20 lineto stroke showpage
"""


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_fixtures(folder):
    """Every starting document: (name, path, refused) in one table."""
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    write(p("source.ps"), POSTSCRIPT)
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
        "-sOutputFile=" + p("pdfwrite.pdf"), p("source.ps"))
    gs = p("pdfwrite.pdf")
    write(p("a.png"), png(30, 20, 1))
    write(p("b.png"), png(25, 35, 2))
    table = [
        # name, how it is made, refused with the encrypted result
        ("ghostscript", lambda out: shutil.copy(gs, out), False),
        ("qpdf-object-streams", lambda out: run("qpdf", "--object-streams=generate", gs, out), False),
        ("qpdf-linearized", lambda out: run("qpdf", "--linearize", gs, out), False),
        ("qpdf-linearized-object-streams",
         lambda out: run("qpdf", "--linearize", "--object-streams=generate", gs, out), False),
        ("qpdf-pdf-2.0-object-streams",
         lambda out: run("qpdf", "--force-version=2.0", "--object-streams=generate", gs, out), False),
        ("qpdf-pdf-1.0", lambda out: run("qpdf", "--force-version=1.0", gs, out), False),
        ("pdftocairo", lambda out: run("pdftocairo", "-pdf", gs, out), False),
        ("pdfunite", lambda out: run("pdfunite", gs, p("pdftocairo.pdf"), out), False),
        ("img2pdf", lambda out: run("img2pdf", p("a.png"), p("b.png"), "-o", out), False),
        ("size-one-too-small", lambda out: write(out, re.sub(
            rb"/Size (\d+)", lambda m: b"/Size %d" % (int(m.group(1)) - 1), read(gs))), False),
        ("hybrid-reference", lambda out: write(out, hybrid_pdf()), False),
        ("deep-inherited-tree", lambda out: write(out, deep_tree_pdf()), False),
        ("updated-already", lambda out: write(out, updated_pdf()), False),
        ("qpdf-encrypted-aes256",
         lambda out: run("qpdf", "--encrypt", "user", "owner", "256", "--", gs, out), True),
        ("qpdf-encrypted-no-password",
         lambda out: run("qpdf", "--encrypt", "", "owner", "256", "--", gs, out), True),
    ]
    fixtures = []
    for name, make, refused in table:
        path = p(name + ".pdf")
        make(path)
        fixtures.append((name, path, refused))
    return fixtures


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
            for cut in cuts:
                torn = os.path.join(work, "%s-torn-at-%d.pdf" % (name, cut))
                write(torn, written[:cut])
                torn_operations.append(("append", 0, torn))
                torn_expected.append((name, torn, written[:cut], boxes))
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
