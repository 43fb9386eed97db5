#!/usr/bin/env python3
"""An x86 host and an x64 host scan the same batch to the same files.

Both pagorin-scan.exe programs run in the x64 build's 64-bit prefix, which
runs programs of both architectures, each with its own architecture's
PagorinA.dll, ImvaraA.dll and virtual scanner, through Wine's own Source
Manager. Each scans one duplex batch of three sheets at fixed settings into
a multi-page PDF, a multi-page TIFF and numbered JPEG files; the files must
be identical byte for byte, and so must the lines that name them.

    twin_scan.py <x86 build folder> <files folder> <x86 scanner .ds> x86 x64
    twin_scan.py <x86 build folder> <files folder> <x86 scanner .ds> x64

With one architecture its own scans are made and checked, and nothing is
compared: that is how the x64 half is tried by hand on a machine without
32-bit Wine. CTest runs it with the x64 prefixes' wineserver fixtures; by
hand, end with `WINEPREFIX=<build>/x64/wineprefix-bridge wineserver -k` (or
`.../x64/wineprefix` where that prefix is not made).
"""
import os
import re
import shutil
import subprocess
import sys

BUILD, FILES, X86_SCANNER = sys.argv[1:4]
ARCHES = sys.argv[4:]
# The 64-bit prefix. Where the x64 build made the worker's own prefix (32-bit
# programs run here), that one: the build's prefix holds the 64-bit Source
# Manager double as C:\windows\twain_32.dll, which a 32-bit process cannot
# load, even when Wine's own Source Manager is asked for.
if os.path.exists(os.path.join(BUILD, "x64", "wine-run-bridge")):
    WINE_RUN = os.path.join(BUILD, "x64", "wine-run-bridge")
    PREFIX = os.path.join(BUILD, "x64", "wineprefix-bridge")
else:
    WINE_RUN = os.path.join(BUILD, "x64", "wine-run")
    PREFIX = os.path.join(BUILD, "x64", "wineprefix")
SETTINGS = ["--source", "Pagorin Virtual Scanner", "--duplex", "on", "--resolution", "100", "--paper",
            "A5", "--brightness", "0", "--contrast", "0"]
# (what, arguments, the files it writes)
RUNS = [
    ("PDF", ["--pixel-type", "RGB", "--save-mode", "multipage", "--format", "pdf", "--output", "batch.pdf"],
     ["batch.pdf"]),
    ("TIFF", ["--pixel-type", "GRAY", "--save-mode", "multipage", "--format", "tiff-lzw", "--output",
              "batch.tif"], ["batch.tif"]),
    ("JPEG", ["--pixel-type", "RGB", "--save-mode", "from-one", "--format", "jpeg", "--quality", "85",
              "--output", "front###.jpg;back###.jpg"],
     ["front%03d.jpg" % n for n in (1, 2, 3)] + ["back%03d.jpg" % n for n in (1, 2, 3)]),
]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def install_x86_scanner():
    """The 32-bit Source Manager of a 64-bit prefix loads its sources from
    the Windows folder's twain_32, as in a 32-bit prefix; the x64 build puts
    its own scanner in twain_64."""
    folder = os.path.join(PREFIX, "drive_c", "windows", "twain_32")
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(X86_SCANNER, os.path.join(folder, "sane.ds"))


def run(arch, args, folder):
    """pagorin-scan of one architecture; its output goes to files, so that no
    process Wine starts on the side can hold a pipe open."""
    program = os.path.join(BUILD, "bin", arch, "pagorin-scan.exe")
    env = dict(os.environ, PAGORIN_TWAIN="b")
    with open(os.path.join(folder, ".stdout"), "w+b") as out, open(os.path.join(folder, ".stderr"), "w+b") as err:
        try:
            code = subprocess.run([WINE_RUN, program] + SETTINGS + args, cwd=folder, env=env,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=90).returncode
        except subprocess.TimeoutExpired:
            code = "timeout"
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode("utf-8", errors="replace").replace("\r\n", "\n"))
    return code, texts[0], texts[1]


def scan(arch):
    """Scans every run with one architecture; its saved lines by run."""
    folder = os.path.join(FILES, "twin-scan", arch)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    told = {}
    for what, args, names in RUNS:
        code, out, err = run(arch, args, folder)
        if not check(code == 0, "%s %s: exit %s\n%s%s" % (arch, what, code, out, err)):
            continue
        told[what] = re.findall(r"^saved image .*$", out, re.M)
        check(len(told[what]) == 6, "%s %s: %d saved lines\n%s" % (arch, what, len(told[what]), out))
        check(re.search(r"^6 pages scanned, 6 saved, 0 not saved in ", out, re.M) is not None,
              "%s %s: summary\n%s" % (arch, what, out))
    names = sorted(n for _, _, run_names in RUNS for n in run_names)
    present = sorted(n for n in os.listdir(folder) if not n.startswith("."))
    check(present == names, "%s wrote %s, not %s" % (arch, present, names))
    return folder, told


def read_back(arch, folder):
    """The files as Debian's tools read them: six pages in each multi-page
    file, and JPEGs that decode."""
    pdf = os.path.join(folder, "batch.pdf")
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    check(re.search(r"^Pages:\s+6$", info, re.M) is not None, "%s batch.pdf: %s" % (arch, info))
    tiff = subprocess.run(["tiffinfo", os.path.join(folder, "batch.tif")], capture_output=True, text=True)
    check(tiff.stdout.count("TIFF Directory") == 6, "%s batch.tif:\n%s%s" % (arch, tiff.stdout, tiff.stderr))
    for name in sorted(os.listdir(folder)):
        if name.endswith(".jpg"):
            decoded = subprocess.run(["djpeg", "-pnm", os.path.join(folder, name)], capture_output=True)
            check(decoded.returncode == 0 and decoded.stdout.startswith(b"P6"), "%s %s does not decode" % (arch, name))


def main():
    if not ARCHES or any(a not in ("x86", "x64") for a in ARCHES):
        print(__doc__)
        return 2
    if "x86" in ARCHES:
        install_x86_scanner()
    scans = {}
    for arch in ARCHES:
        folder, told = scan(arch)
        read_back(arch, folder)
        scans[arch] = (folder, told)
    if len(scans) == 2:
        (first, told_first), (second, told_second) = scans["x86"], scans["x64"]
        check(told_first == told_second, "the saved lines differ:\nx86 %s\nx64 %s" % (told_first, told_second))
        for name in sorted(n for n in os.listdir(first) if not n.startswith(".")):
            other = os.path.join(second, name)
            with open(os.path.join(first, name), "rb") as a:
                x86 = a.read()
            x64 = open(other, "rb").read() if os.path.exists(other) else b""
            at = next((i for i, (p, q) in enumerate(zip(x86, x64)) if p != q), min(len(x86), len(x64)))
            check(x86 == x64, "%s differs: %d bytes from x86, %d from x64, first difference at byte %d"
                  % (name, len(x86), len(x64), at))
    for failure in failures:
        print("FAIL " + failure)
    print("twin scan (%s): %s" % (" and ".join(ARCHES), "failed" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
