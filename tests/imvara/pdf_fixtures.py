#!/usr/bin/env python3
"""Starting PDF documents made at run time: with Debian's tools (Ghostscript's
pdfwrite, qpdf with object streams, linearized, versions 1.0 and 2.0 and
encrypted, pdftocairo, pdfunite, img2pdf) and a few made here byte by byte
(hybrid reference, deep page tree with inherited attributes, an update
already in place, a trailer /Size one too small). Used by pdf_documents.py
and as the PDF fuzzers' seeds:

    pdf_fixtures.py <folder>                      the documents
    pdf_fixtures.py <folder> <sections> <streams> and, for the fuzzers, every
        cross-reference section (from its offset on) and every object or
        cross-reference stream (as it is and unfiltered) found in them
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib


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


def xref_stream_pdf():
    """A cross-reference stream (Flate, PNG Up predictor) and every object
    stored directly, as some writers make PDF 1.5 documents."""
    objects = simple_objects(2)
    out = b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    own = max(objects) + 1
    offsets[own] = len(out)
    rows = b""
    for number in range(own + 1):
        rows += struct.pack(">BIH", 1, offsets[number], 0) if number in offsets else \
            struct.pack(">BIH", 0, 0, 65535 if number == 0 else 0)
    # The PNG Up predictor: each row the difference from the one before.
    width, filtered, previous = 7, b"", bytes(7)
    for at in range(0, len(rows), width):
        row = rows[at:at + width]
        filtered += b"\x02" + bytes((a - b) & 0xFF for a, b in zip(row, previous))
        previous = row
    data = zlib.compress(filtered)
    out += (b"%d 0 obj\n<</Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Filter /FlateDecode "
            b"/DecodeParms <</Predictor 12 /Columns 7>> /Length %d>>\nstream\n"
            % (own, own + 1, len(data)) + data + b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[own]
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
        ("xref-stream-direct-objects", lambda out: write(out, xref_stream_pdf()), False),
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



# ---- seeds for the fuzzers ----------------------------------------------------

def section_offsets(data):
    """Every cross-reference section the file names: startxref, /Prev, /XRefStm."""
    found = {int(m.group(1)) for m in re.finditer(rb"startxref\s+(\d+)", data)}
    found |= {int(m.group(1)) for m in re.finditer(rb"/(?:Prev|XRefStm)\s+(\d+)", data)}
    return sorted(o for o in found if 0 < o < len(data))


def streams(data):
    """(dictionary, raw data) of every object and cross-reference stream."""
    for match in re.finditer(rb"stream\r?\n", data):
        opening = data.rfind(b" obj", 0, match.start())
        if opening < 0:
            continue
        dictionary = data[opening + 4:match.start()].strip()
        if b"/ObjStm" not in dictionary and b"/XRef" not in dictionary:
            continue
        length = re.search(rb"/Length\s+(\d+)(?!\s+\d+\s+R)", dictionary)
        if length:
            yield dictionary, data[match.end():match.end() + int(length.group(1))]


def write_seeds(documents, sections_folder, streams_folder):
    os.makedirs(sections_folder, exist_ok=True)
    os.makedirs(streams_folder, exist_ok=True)
    count = 0
    for path in documents:
        data = read(path)
        for offset in section_offsets(data):
            write(os.path.join(sections_folder, "seed-%d" % count), data[offset:offset + 65536])
            count += 1
        for dictionary, raw in streams(data):
            write(os.path.join(streams_folder, "seed-%d" % count), dictionary + b"\nstream\n" + raw)
            count += 1
            try:
                decoded = zlib.decompress(raw)
            except zlib.error:
                continue
            # Unfiltered, so that the fuzzer changes the entries themselves.
            plain = re.sub(rb"/(Filter|DecodeParms)\s*(/\w+|<<[^>]*>>)", b"", dictionary)
            plain = re.sub(rb"/Length\s+\d+", b"/Length %d" % len(decoded), plain)
            if b"/Predictor" not in dictionary:
                write(os.path.join(streams_folder, "seed-%d" % count), plain + b"\nstream\n" + decoded)
                count += 1


if __name__ == "__main__":
    folder = sys.argv[1]
    documents = [path for _, path, _ in make_fixtures(folder)]
    if len(sys.argv) == 4:
        extra = [os.path.join(folder, f) for f in os.listdir(folder) if f.startswith("seed-")]
        write_seeds(documents + extra, sys.argv[2], sys.argv[3])
