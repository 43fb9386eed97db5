#!/usr/bin/env python3
"""Reads back every file that imvara_write_matrix wrote under Wine, with
Debian's own readers (netpbm's converters, djpeg, pngcheck, tiffinfo,
tiffsplit, pdfinfo, pdfimages), and checks page count, size, resolution,
colour kind and pixels against the reference pictures.

    read_back.py <matrix folder>
"""
import os
import re
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from netpbm import read_pnm, run  # noqa: E402

folder = sys.argv[1]
failures = []
checked = 0

# What each fixture becomes in a file: the colour kind a reader reports.
# JPEG holds gray or RGB only; bilevel pages go to JPEG as 8-bit gray.
KIND = {"colour": "rgb", "gray": "gray", "ink-set-black": "bilevel",
        "ink-set-white": "bilevel", "palette": "palette"}
SIZE = {"colour": (48, 32), "gray": (48, 32), "palette": (48, 32),
        "ink-set-black": (61, 37), "ink-set-white": (61, 37)}
EXTENSION_FORMAT = {"tif": 3, "pdf": 7, "jpg": 1, "jpeg": 1, "png": -1, "bmp": -2}


def parse_pnm(data):
    """Any netpbm picture as (width, height, [(r, g, b)])."""
    width, height, rgb = read_pnm(data)
    return width, height, [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]


references = {}


def reference(name):
    if name not in references:
        with open(os.path.join(folder, "ref-%s.ppm" % name), "rb") as f:
            references[name] = parse_pnm(f.read())
    return references[name]


def compare(what, picture, fixture, lossy):
    width, height, pixels = picture
    rw, rh, want = reference(fixture)
    if (width, height) != (rw, rh):
        failures.append("%s: %dx%d instead of %dx%d" % (what, width, height, rw, rh))
        return
    worst, total, counted = 0, 0, 0
    for index, (a, b) in enumerate(zip(pixels, want)):
        x, y = index % width, index // width
        # Lossy pages are compared inside the 16-pixel blocks: decoders
        # smooth chroma across block edges, each in its own way.
        if lossy and KIND[fixture] != "bilevel" and (x % 16 in (0, 1, 14, 15) or y % 16 in (0, 1, 14, 15)):
            continue
        d = max(abs(a[i] - b[i]) for i in range(3))
        worst = max(worst, d)
        total += d
        counted += 1
    if lossy:
        if worst > 24:
            failures.append("%s: pixels differ (worst %d, mean %.1f)" % (what, worst, total / counted))
    elif worst:
        failures.append("%s: pixels differ (worst %d)" % (what, worst))


def expect(what, got, want):
    if got != want:
        failures.append("%s: %r instead of %r" % (what, got, want))


def lossy_for(format_code, fixture):
    return format_code in (1, 6, 7) and KIND[fixture] != "bilevel"


# ---- one reader per container ------------------------------------------------

def check_bmp(path, fixture):
    data = open(path, "rb").read()
    expect(path + " signature", data[:2], b"BM")
    xdpm, ydpm = struct.unpack_from("<ii", data, 38)
    expect(path + " resolution", (xdpm, ydpm), (11811, 7874))
    bits = struct.unpack_from("<H", data, 28)[0]
    expect(path + " bits", bits, {"rgb": 24, "gray": 8, "bilevel": 1, "palette": 8}[KIND[fixture]])
    compare(path, parse_pnm(run("bmptopnm", path, binary=True)), fixture, False)


def check_png(path, fixture):
    report = run("pngcheck", "-v", path)
    if "No errors detected" not in report:
        failures.append(path + ": pngcheck: " + report[-200:])
    match = re.search(r"(\d+) x (\d+) image, (\d+)-bit (\w+)", report)
    kind = KIND[fixture]
    want = {"rgb": ("24", "RGB"), "gray": ("8", "grayscale"), "bilevel": ("1", "grayscale"),
            "palette": ("8", "palette")}[kind]
    expect(path + " colour type", (match.group(3), match.group(4)) if match else None, want)
    expect(path + " pHYs", "11811x7874 pixels/meter" in report, True)
    compare(path, parse_pnm(run("pngtopnm", path, binary=True)), fixture, False)


def jfif_density(data):
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker, length = data[pos + 1], struct.unpack_from(">H", data, pos + 2)[0]
        if marker == 0xE0 and data[pos + 4:pos + 9] == b"JFIF\0":
            unit, x, y = struct.unpack_from(">BHH", data, pos + 11)
            return unit, x, y
        pos += 2 + length
    return None


def check_jpeg(path, fixture):
    data = open(path, "rb").read()
    expect(path + " JFIF density", jfif_density(data), (1, 300, 200))
    # Without smoothing, so that chroma is compared as it was stored.
    picture = run("djpeg", "-nosmooth", "-pnm", path, binary=True)
    # Gray and bilevel pages are one-component JPEGs (P5), others RGB (P6).
    expect(path + " components", picture[:2], b"P5" if KIND[fixture] in ("gray", "bilevel") else b"P6")
    compare(path, parse_pnm(picture), fixture, True)


TIFF_COMPRESSION = {
    2: {"rgb": "None", "gray": "None", "bilevel": "None", "palette": "None"},
    3: {"rgb": "LZW", "gray": "LZW", "bilevel": "CCITT Group 4", "palette": "LZW"},
    4: {"rgb": "LZW", "gray": "LZW", "bilevel": "LZW", "palette": "LZW"},
    5: {"rgb": "AdobeDeflate", "gray": "AdobeDeflate", "bilevel": "AdobeDeflate", "palette": "AdobeDeflate"},
    6: {"rgb": "JPEG", "gray": "JPEG", "bilevel": "CCITT Group 4", "palette": "JPEG"},
}


def tiff_photometric(fixture, format_code):
    kind = KIND[fixture]
    if kind == "bilevel":
        return "min-is-white" if fixture == "ink-set-black" else "min-is-black"
    if kind == "gray":
        return "min-is-black"
    if format_code == 6:
        return "YCbCr"
    return "palette color" if kind == "palette" else "RGB color"


def check_tiff(path, format_code, fixtures):
    report = run("tiffinfo", path)
    directories = report.split("TIFF Directory at offset")[1:]
    expect(path + " pages", len(directories), len(fixtures))
    dump = run("tiffdump", path)
    expect(path + " tiffdump directories", dump.count("Directory "), len(fixtures))
    # A file that came big-endian stays so.
    expect(path + " byte order", "<big-endian>" in dump, "-mm" in path)
    with tempfile.TemporaryDirectory() as scratch:
        run("tiffsplit", path, os.path.join(scratch, "page-"))
        pages = sorted(p for p in os.listdir(scratch))
        for index, (fixture, directory) in enumerate(zip(fixtures, directories)):
            what = "%s page %d (%s)" % (path, index, fixture)
            width, height = SIZE[fixture]
            expect(what + " size", re.search(r"Image Width: (\d+) Image Length: (\d+)", directory).groups(),
                   (str(width), str(height)))
            expect(what + " resolution", "Resolution: 300, 200 pixels/inch" in directory, True)
            compression = re.search(r"Compression Scheme: (.+)", directory).group(1).strip()
            expect(what + " compression", compression, TIFF_COMPRESSION[format_code][KIND[fixture]])
            photometric = re.search(r"Photometric Interpretation: (.+)", directory).group(1).strip()
            expect(what + " photometric", photometric.split(" (")[0], tiff_photometric(fixture, format_code))
            page = os.path.join(scratch, pages[index])
            if photometric == "YCbCr":
                # tifftopnm takes no YCbCr: libtiff's own converter first.
                run("tiff2rgba", "-c", "none", page, page + ".rgba")
                page += ".rgba"
            picture = parse_pnm(run("tifftopnm", "-quiet", page, binary=True))
            compare(what, picture, fixture, format_code == 6 and KIND[fixture] != "bilevel")


def check_pdf(path, format_code, fixtures):
    info = run("pdfinfo", path)
    expect(path + " pages", re.search(r"Pages:\s+(\d+)", info).group(1), str(len(fixtures)))
    listing = run("pdfimages", "-list", path).splitlines()[2:]
    expect(path + " images", len(listing), len(fixtures))
    sizes = run("pdfinfo", "-f", "1", "-l", str(len(fixtures)), path)
    page_sizes = re.findall(r"Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts", sizes)
    # Pages keep their own rotation: the library's pages 0, whatever a
    # page-tree node of another program's file says; that file's own page
    # inside its turned node (the third after the inserts) 90.
    rotations = [int(r) for r in re.findall(r"Page\s+\d+ rot:\s+(\d+)", sizes)]
    expect(path + " rotations", rotations,
           [90 if "foreign-nested" in path and i == 2 else 0 for i in range(len(fixtures))])
    with tempfile.TemporaryDirectory() as scratch:
        run("pdfimages", path, os.path.join(scratch, "img"))
        extracted = sorted(os.listdir(scratch))
        for index, (fixture, row) in enumerate(zip(fixtures, listing)):
            what = "%s page %d (%s)" % (path, index, fixture)
            fields = row.split()
            page, width, height, color, comp, bpc, enc = fields[0], fields[3], fields[4], fields[5], fields[6], fields[7], fields[8]
            x_ppi, y_ppi = fields[12], fields[13]
            kind = KIND[fixture]
            w, h = SIZE[fixture]
            expect(what + " page number", page, str(index + 1))
            expect(what + " pixels", (width, height), (str(w), str(h)))
            expect(what + " ppi", (x_ppi, y_ppi), ("300", "200"))
            # The page measures the image at its resolution: 72 points an inch.
            expect(what + " page size", tuple(round(float(v), 2) for v in page_sizes[index]),
                   (round(w * 72 / 300, 2), round(h * 72 / 200, 2)))
            if kind == "bilevel":
                want = ("gray", "1", "1", "ccitt")
            elif format_code == 7:
                want = ("gray" if kind == "gray" else "rgb", "1" if kind == "gray" else "3", "8", "jpeg")
            else:
                want = {"gray": ("gray", "1", "8", "image"), "rgb": ("rgb", "3", "8", "image"),
                        "palette": ("index", "1", "8", "image")}[kind]
            expect(what + " colour, components, bits, encoding", (color, comp, bpc, enc), want)
            with open(os.path.join(scratch, extracted[index]), "rb") as f:
                picture = parse_pnm(f.read())
            compare(what, picture, fixture, lossy_for(format_code, fixture))


for line in open(os.path.join(folder, "manifest.txt")):
    name, code, *fixtures = line.split()
    code = int(code)
    path = os.path.join(folder, name)
    extension = name.rsplit(".", 1)[1].lower()
    if code == 0:
        code = EXTENSION_FORMAT.get(extension, -2)
    try:
        if code == -2:
            check_bmp(path, fixtures[0])
        elif code == -1:
            check_png(path, fixtures[0])
        elif code == 1:
            check_jpeg(path, fixtures[0])
        elif code in TIFF_COMPRESSION:
            check_tiff(path, code, fixtures)
        else:
            check_pdf(path, code, fixtures)
    except Exception as error:  # a reader that refused the file
        failures.append("%s: %s" % (name, error))
    checked += 1

for failure in failures:
    print("FAIL", failure)
print("read back %d files written by ImvaraA.dll" % checked)
print("%d passed, %d failed" % (checked - len({f.split(":")[0].split(" ")[0] for f in failures}), len({f.split(":")[0].split(" ")[0] for f in failures})))
sys.exit(1 if failures or checked == 0 else 0)
