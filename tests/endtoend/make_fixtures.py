#!/usr/bin/env python3
"""Makes the documents the end-to-end tests start from, with qpdf, into the
folder given: encrypted.pdf (AES-256, empty user password) and cut-short.pdf
(object streams and a cross-reference stream, cut off where that stream
begins). Both come from a one-page PDF written here."""
import pathlib
import re
import subprocess
import sys


def one_page_pdf() -> bytes:
    content = b"0.2 0.4 0.8 rg 36 36 200 300 re f\n"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def main() -> None:
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    plain = folder / "plain.pdf"
    plain.write_bytes(one_page_pdf())
    subprocess.run(["qpdf", "--check", str(plain)], check=True, stdout=subprocess.DEVNULL)

    encrypted = folder / "encrypted.pdf"
    subprocess.run(["qpdf", "--encrypt", "", "owner", "256", "--", str(plain), str(encrypted)],
                   check=True)
    shown = subprocess.run(["qpdf", "--show-encryption", str(encrypted)], check=True,
                           capture_output=True, text=True).stdout
    if "not encrypted" in shown:
        sys.exit("qpdf did not encrypt the fixture")

    streams = folder / "object-streams.pdf"
    subprocess.run(["qpdf", "--object-streams=generate", str(plain), str(streams)], check=True)
    data = streams.read_bytes()
    found = re.search(rb"startxref\s+(\d+)\s+%%EOF\s*$", data)
    if not found or b"/XRef" not in data[int(found.group(1)):]:
        sys.exit("qpdf wrote no cross-reference stream")
    (folder / "cut-short.pdf").write_bytes(data[:int(found.group(1))])


if __name__ == "__main__":
    main()
