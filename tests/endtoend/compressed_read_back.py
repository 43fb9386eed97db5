#!/usr/bin/env python3
"""Reads back the files that endtoend_compressed_files wrote under Wine in
the compressed mode, with Debian's own tools, against what the Wine step
left beside them in expected/: <file>.<position>.jpg or .g4, the stream the
scanner sent for that page, and <file>.<position>.ppm, the page it drew.

    compressed_read_back.py <files folder> <case>

Where the target takes the stream as it is, the file must hold it byte for
byte: a JPEG file is the stream, pdfimages -all extracts it from a PDF
(a DCT or CCITT stream), and a Group 4 TIFF's strip is it. Every other page
must decode to the source's pixels: those of a Group 4 page exactly as
drawn, those of a JPEG page exactly as djpeg decodes the source's stream.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from netpbm import read_pnm, read_pnm_file, run  # noqa: E402

# Per case: whether the pages keep their streams, and what the files must
# say (pdfimages' encoding, tiffinfo's compression).
CASES = {
    "JpegFilesColour": {"kept": True},
    "JpegFileGray": {"kept": True},
    "PdfColourAppendedAndInserted": {"kept": True, "enc": "jpeg"},
    "PdfGray": {"kept": True, "enc": "jpeg"},
    "PdfBlackAndWhiteAppendedAndInserted": {"kept": True, "enc": "ccitt"},
    "LosslessPdfBlackAndWhite": {"kept": True, "enc": "ccitt"},
    "GroupFourTiffAppendedAndInserted": {"kept": True, "compression": "CCITT Group 4"},
    "TiffJpegFormatBlackAndWhite": {"kept": True, "compression": "CCITT Group 4"},
    "PngFromColour": {"kept": False},
    "LzwTiffFromGray": {"kept": False, "compression": "LZW"},
    "LosslessPdfFromColour": {"kept": False, "enc": "image"},
    "BmpFromBlackAndWhite": {"kept": False},
    "LzwTiffFromBlackAndWhite": {"kept": False, "compression": "LZW"},
}
PAGE_SIZE = (437, 620)  # A5 at 75 dpi


def every_format_case(code, kind):
    """What a host format code does with a page of a kind: the stream kept
    where the format takes it, else the page decoded once; lossy where the
    library encodes it again as JPEG."""
    bw = kind == "BlackAndWhite"
    if code in (1, 2):  # BMP, PNG
        return {"kept": False}
    if code == 3:  # JPEG: a JPEG stream is the file; Group 4 is decoded, then JPEG
        return {"kept": not bw, "lossy": bw}
    if code == 4:
        return {"kept": False, "compression": "None"}
    if code == 5:  # Group 4 for black and white, LZW for the rest
        return {"kept": bw, "compression": "CCITT Group 4" if bw else "LZW"}
    if code == 6:
        return {"kept": False, "compression": "LZW"}
    if code == 7:
        return {"kept": False, "compression": "AdobeDeflate"}
    if code == 8:  # Group 4 for black and white, JPEG again for the rest
        return {"kept": bw, "compression": "CCITT Group 4" if bw else "JPEG", "lossy": not bw}
    if code == 9:
        return {"kept": True, "enc": "ccitt" if bw else "jpeg"}
    return {"kept": bw, "enc": "ccitt" if bw else "image"}  # 10, PDF Flate


for _code in range(1, 11):
    for _kind in ("BlackAndWhite", "Gray", "Colour"):
        CASES["Code%d%s" % (_code, _kind)] = every_format_case(_code, _kind)

# A page the library encodes again as JPEG is near the source's pixels, not
# equal: its samples stay within JPEG's error, and few lie far off (a page
# with another sheet's number would have a digit's worth of them).
MOST_FAR_OFF = 20
FAR_OFF = 100


def far_off(a, b):
    return sum(1 for x, y in zip(a, b) if abs(x - y) > FAR_OFF)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tiff_strips(path):
    """The strips of every directory of a little-endian classic TIFF, as
    lists of bytes: the file as its directories point into it."""
    data = read(path)
    if data[:4] != b"II*\0":
        raise RuntimeError("not a little-endian classic TIFF")
    sizes = {3: 2, 4: 4}
    pages = []
    offset = struct.unpack_from("<I", data, 4)[0]
    while offset:
        count = struct.unpack_from("<H", data, offset)[0]
        fields = {}
        for i in range(count):
            tag, kind, n, value = struct.unpack_from("<HHII", data, offset + 2 + 12 * i)
            if tag in (273, 279):
                width = sizes[kind]
                at = offset + 2 + 12 * i + 8 if n * width <= 4 else value
                fmt = "<%d%s" % (n, "H" if width == 2 else "I")
                fields[tag] = struct.unpack_from(fmt, data, at)
        pages.append([data[o:o + c] for o, c in zip(fields[273], fields[279])])
        offset = struct.unpack_from("<I", data, offset + 2 + 12 * count)[0]
    return pages


def pnm_of(command, work, name):
    path = os.path.join(work, name)
    with open(path, "wb") as out:
        subprocess.run(command, stdout=out, stderr=subprocess.DEVNULL, check=True)
    return read_pnm_file(path)


def decoded_pages(path, work, expect, problems):
    """Every page of the file as Debian's tools decode it, and the streams
    they extract where the file keeps them (None elsewhere)."""
    name = os.path.basename(path)
    if name.endswith(".jpg"):
        return [pnm_of(["djpeg", path], work, "jpg.pnm")], [read(path)]
    if name.endswith(".png"):
        return [pnm_of(["pngtopnm", path], work, "png.pnm")], [None]
    if name.endswith(".bmp"):
        return [pnm_of(["bmptopnm", path], work, "bmp.pnm")], [None]
    if name.endswith(".tif"):
        info = run("tiffinfo", path)
        compressions = [c.strip() for c in re.findall(r"Compression Scheme: (.+)", info)]
        if any(c != expect.get("compression", c) for c in compressions):
            problems.append("compressions %s, not %s" % (compressions, expect["compression"]))
        run("tiffsplit", path, os.path.join(work, "page"))
        names = sorted(n for n in os.listdir(work) if n.startswith("page") and n.endswith(".tif"))
        # tifftopnm leaves YCbCr (JPEG-in-TIFF colour) to ImageMagick.
        pages = [pnm_of(["convert", os.path.join(work, n), "ppm:-"] if c == "JPEG"
                        else ["tifftopnm", os.path.join(work, n)], work, n + ".pnm")
                 for n, c in zip(names, compressions)]
        strips = tiff_strips(path)
        kept = [s[0] if c == "CCITT Group 4" and len(s) == 1 else None
                for s, c in zip(strips, compressions)]
        return pages, kept
    # PDF: one image a page, decoded by pdfimages; -all extracts the streams.
    listing = [line.split() for line in run("pdfimages", "-list", path).splitlines()[2:] if line.strip()]
    for image in listing:
        if (int(image[3]), int(image[4])) != PAGE_SIZE:
            problems.append("page %s is %sx%s" % (image[0], image[3], image[4]))
        if image[8] != expect.get("enc", image[8]):
            problems.append("page %s encoded %s, not %s" % (image[0], image[8], expect["enc"]))
    run("pdfimages", path, os.path.join(work, "img"))
    names = sorted(n for n in os.listdir(work) if n.startswith("img-"))
    pages = [read_pnm_file(os.path.join(work, n)) for n in names]
    run("pdfimages", "-all", path, os.path.join(work, "raw"))
    kept = []
    for index in range(len(listing)):
        stem = os.path.join(work, "raw-%03d" % index)
        found = [stem + ext for ext in (".jpg", ".ccitt") if os.path.exists(stem + ext)]
        kept.append(read(found[0]) if found else None)
    return pages, kept


def check_file(folder, name, expect):
    problems = []
    expected_dir = os.path.join(folder, "expected")
    stems = sorted((int(n[len(name) + 1:-4]), n[:-4]) for n in os.listdir(expected_dir)
                   if n.startswith(name + ".") and n.endswith(".ppm"))
    with tempfile.TemporaryDirectory() as work:
        pages, kept = decoded_pages(os.path.join(folder, name), work, expect, problems)
        if len(pages) != len(stems):
            return problems + ["%d pages, %d expected" % (len(pages), len(stems))]
        for index, (_, stem) in enumerate(stems):
            base = os.path.join(expected_dir, stem)
            jpeg = os.path.exists(base + ".jpg")
            stream = read(base + (".jpg" if jpeg else ".g4"))
            if expect["kept"] and kept[index] != stream:
                problems.append("page %d does not hold the scanner's stream" % index)
            if not expect["kept"] and kept[index] == stream:
                problems.append("page %d holds the stream, not the target's encoding" % index)
            # The source's pixels: the drawn page for Group 4, djpeg's
            # decoding of the stream for JPEG (a kept stream is the same).
            if jpeg:
                wanted = read_pnm(subprocess.run(["djpeg", base + ".jpg"], capture_output=True,
                                                 check=True).stdout)
            else:
                wanted = read_pnm_file(base + ".ppm")
            if pages[index][:2] != PAGE_SIZE:
                problems.append("page %d is %dx%d" % ((index,) + pages[index][:2]))
            elif expect.get("lossy"):
                off = far_off(pages[index][2], wanted[2])
                if off > MOST_FAR_OFF:
                    problems.append("page %d: %d samples far from the source's" % (index, off))
            elif pages[index] != wanted:
                problems.append("page %d does not decode to the source's pixels" % index)
    return problems


def main():
    root, case = sys.argv[1], sys.argv[2]
    folder = os.path.join(root, "Targets_CompressedFiles.Write_" + case)
    if not os.path.isdir(os.path.join(folder, "expected")):
        print("FAIL %s: the Wine step left no files in %s" % (case, folder))
        return 1
    problems = []
    for name in sorted(n for n in os.listdir(folder) if n != "expected"):
        problems += ["%s: %s" % (name, p) for p in check_file(folder, name, CASES[case])]
    for problem in problems:
        print("FAIL %s: %s" % (case, problem))
    if not problems:
        print("ok %s" % case)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
