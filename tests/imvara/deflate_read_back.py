#!/usr/bin/env python3
"""Reads back what imvara_deflate_pages wrote under Wine, with Debian's own
readers. Every TIFF passes `tiffinfo -D`, is AdobeDeflate, and holds its
picture's pixels: libtiff decodes it to them (tifftopnm), and tiffcmp finds
it equal to the picture that netpbm made a TIFF (both through tiffcp -c none).
Every PDF passes `qpdf --check`, its image's data is one zlib stream whose
checksum holds (Python's zlib, no more and no fewer bytes than the picture
has), and pdfimages gives the picture's pixels. Every PNG passes pngcheck,
has the picture's colour type, its image data is one zlib stream over all its
IDAT chunks whose checksum holds, and pngtopnm gives the picture's pixels.

    deflate_read_back.py <folder>
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from netpbm import read_pnm, run  # noqa: E402

folder = sys.argv[1]
failures = []


def pixels(picture):
    """A netpbm picture as (width, height, RGB bytes)."""
    width, height, rgb = read_pnm(picture)
    return width, height, bytes(rgb)


def image_stream(pdf):
    """The raw data of the PDF's one image and its dictionary, by qpdf."""
    objects = json.loads(run("qpdf", "--json", "--json-key=qpdf", pdf))["qpdf"][1]
    for key, value in objects.items():
        stream = value.get("stream") if isinstance(value, dict) else None
        if stream and stream["dict"].get("/Subtype") == "/Image":
            number = key.split(":")[1].split()[0]
            raw = run("qpdf", "--show-object=" + number, "--raw-stream-data", pdf, binary=True)
            return stream["dict"], raw
    raise ValueError("no image")


def check_tiff(name, picture, want, scratch):
    path = os.path.join(folder, name + ".tif")
    info = subprocess.run(["tiffinfo", "-D", path], capture_output=True, text=True)
    if info.returncode != 0 or "error" in (info.stdout + info.stderr).lower():
        failures.append(name + ".tif: tiffinfo -D: " + info.stderr.strip()[:300])
    if "Compression Scheme: AdobeDeflate" not in info.stdout:
        failures.append(name + ".tif: not AdobeDeflate")
    if pixels(run("tifftopnm", "-quiet", path, binary=True)) != want:
        failures.append(name + ".tif: libtiff decodes other pixels")
    reference = os.path.join(scratch, name + "-netpbm.tif")
    with open(reference, "wb") as out:
        out.write(run("pnmtotiff", "-none", "-xresolution", "300", "-yresolution", "200",
                      picture, binary=True))
    # Tags differ (netpbm's own, the strips); the decoded scanlines must not.
    # netpbm orders a palette its own way, so palette pages are left to
    # tifftopnm.
    if name.startswith("palette"):
        return
    compared = subprocess.run(["tiffcmp", "-t", path, reference], capture_output=True, text=True)
    differences = [line for line in compared.stdout.splitlines() if line.startswith("Scanline")]
    if compared.returncode != 0 or differences:
        failures.append(name + ".tif: tiffcmp: " + "; ".join(differences)[:300])


def check_pdf(name, want, scratch):
    path = os.path.join(folder, name + ".pdf")
    checked = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
    if checked.returncode != 0:
        failures.append(name + ".pdf: qpdf --check: " + (checked.stdout + checked.stderr)[-300:])
    dictionary, raw = image_stream(path)
    if dictionary.get("/Filter") != "/FlateDecode":
        failures.append(name + ".pdf: filter %r" % dictionary.get("/Filter"))
    components = 3 if dictionary.get("/ColorSpace") == "/DeviceRGB" else 1
    try:
        inflater = zlib.decompressobj()
        data = inflater.decompress(raw)
        if not inflater.eof or inflater.unused_data:
            failures.append(name + ".pdf: the image's data is not one whole zlib stream")
        width, height = dictionary["/Width"], dictionary["/Height"]
        if len(data) != width * height * components:
            failures.append(name + ".pdf: %d bytes of pixels, not %d" %
                            (len(data), width * height * components))
    except zlib.error as error:
        failures.append(name + ".pdf: zlib: %s" % error)
    images = os.path.join(scratch, name + "-images")
    os.mkdir(images)
    run("pdfimages", path, os.path.join(images, "image"))
    extracted = os.listdir(images)
    if len(extracted) != 1:
        failures.append(name + ".pdf: %d images" % len(extracted))
    elif pixels(open(os.path.join(images, extracted[0]), "rb").read()) != want:
        failures.append(name + ".pdf: pdfimages gives other pixels")


def check_png(name, want):
    path = os.path.join(folder, name + ".png")
    checked = subprocess.run(["pngcheck", path], capture_output=True, text=True)
    if checked.returncode != 0:
        failures.append(name + ".png: pngcheck: " + (checked.stdout + checked.stderr)[-300:])
    data = open(path, "rb").read()
    pos, chunks = 8, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        chunks.append((kind, data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    width, height, depth, colour = struct.unpack_from(">IIBB", chunks[0][1])
    expected = {"gray": 0, "palette": 3}.get(name.split("-")[0], 2)
    if (depth, colour) != (8, expected):
        failures.append(name + ".png: depth %d, colour type %d" % (depth, colour))
    try:
        inflater = zlib.decompressobj()
        rows = inflater.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
        if not inflater.eof or inflater.unused_data:
            failures.append(name + ".png: the image data is not one whole zlib stream")
        per_row = 1 + width * (3 if colour == 2 else 1)
        if len(rows) != height * per_row:
            failures.append(name + ".png: %d bytes of rows, not %d" % (len(rows), height * per_row))
    except zlib.error as error:
        failures.append(name + ".png: zlib: %s" % error)
    if pixels(run("pngtopnm", path, binary=True)) != want:
        failures.append(name + ".png: pngtopnm gives other pixels")


names = open(os.path.join(folder, "manifest.txt")).read().split()
with tempfile.TemporaryDirectory() as scratch:
    for name in names:
        picture = os.path.join(folder, name + (".pgm" if name.startswith("gray") else ".ppm"))
        want = pixels(open(picture, "rb").read())
        try:
            check_tiff(name, picture, want, scratch)
            check_pdf(name, want, scratch)
            check_png(name, want)
        except (RuntimeError, ValueError, KeyError) as error:
            failures.append("%s: %s" % (name, error))
for failure in failures:
    print("FAIL", failure)
print("read back %d pages as TIFF Deflate, PDF Flate and PNG, %d failures" % (len(names), len(failures)))
sys.exit(1 if failures or not names else 0)
