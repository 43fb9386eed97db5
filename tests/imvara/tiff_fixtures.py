#!/usr/bin/env python3
"""TIFF files that other programs wrote, extended by the image library.

    tiff_fixtures.py make <folder>    writes <case>.tif for every case below
    tiff_fixtures.py check <folder>   checks what imvara_extend_fixtures made of them

The Windows step between the two (extend_fixtures.cpp, under Wine) appends
three pages to <case>-append.tif and inserts three into <case>-insert.tif,
the third a Deflate page of many strips. Every file written passes
`tiffinfo -D`, libtiff decodes every page, each old page decodes to the same
pixels as before and the Deflate page to its picture (deflate-page.ppm); the
form (classic or BigTIFF, byte order) stays the file's own.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from netpbm import read_pnm  # noqa: E402

# name: (commands, run in a scratch folder holding the pictures below; they
# write out.tif)
PICTURES = [
    "convert -size 64x48 gradient:red-blue -depth 8 p1.png",
    "convert -size 40x30 pattern:checkerboard -monochrome p2.png",
    "convert -size 50x40 -seed 3 plasma:fractal -depth 8 p3.png",
]
CASES = {
    "magick_multipage": ["convert p1.png p2.png p3.png out.tif"],
    "magick_group4": ["convert p2.png p2.png -monochrome -compress Group4 out.tif"],
    "tiffcp_lzw": ["convert p1.png p3.png m.tif", "tiffcp -c lzw m.tif out.tif"],
    "tiffcp_zip_big_endian": ["convert p1.png p3.png m.tif", "tiffcp -B -c zip m.tif out.tif"],
    "tiffcp_jpeg": ["convert p1.png p3.png -type TrueColor m.tif", "tiffcp -c jpeg m.tif out.tif"],
    "tiffcp_tiled_packbits": ["convert p1.png p3.png m.tif",
                              "tiffcp -t -w 16 -l 16 -c packbits m.tif out.tif"],
    "bigtiff": ["convert p1.png p2.png p3.png m.tif", "tiffcp -8 m.tif out.tif"],
    "bigtiff_big_endian_lzw": ["convert p1.png p3.png m.tif", "tiffcp -8 -B -c lzw m.tif out.tif"],
    "bigtiff_group4": ["convert p2.png p2.png -monochrome -compress Group4 m.tif",
                       "tiffcp -8 m.tif out.tif"],
}
# How each result was made: the old pages' indices in it, its length and
# where the Deflate page is.
LAYOUTS = {
    "append": lambda n: (list(range(n)), n + 3, n + 2),
    # ink at 0, Deflate at 1, colour at 3
    "insert": lambda n: ([2] + list(range(4, n + 3)), n + 3, 1),
}


def run(command, cwd=None):
    return subprocess.run(command, cwd=cwd, shell=isinstance(command, str), check=True,
                          capture_output=True)


def make(folder):
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for command in PICTURES:
            run(command, scratch)
        for name, commands in CASES.items():
            for command in commands:
                run(command, scratch)
            os.replace(os.path.join(scratch, "out.tif"), os.path.join(folder, name + ".tif"))


def form(path):
    with open(path, "rb") as f:
        head = f.read(4)
    return head[:2], head[2:] in (b"\x2b\x00", b"\x00\x2b")


def pages(path, scratch, prefix):
    """Each page of path as libtiff decodes it (RGBA, uncompressed), and the
    single-page files tiffsplit made of them."""
    run(["tiffsplit", path, os.path.join(scratch, prefix)])
    split = sorted(os.path.join(scratch, f) for f in os.listdir(scratch)
                   if f.startswith(prefix) and len(f) == len(prefix) + 7)
    decoded = []
    for f in split:
        run(["tiff2rgba", "-c", "none", f, f + ".rgba"])
        with open(f + ".rgba", "rb") as g:
            decoded.append(g.read())
    return decoded, split


def check(folder):
    failures = []
    with open(os.path.join(folder, "deflate-page.ppm"), "rb") as f:
        deflate_page = read_pnm(f.read())
    for name in CASES:
        original = os.path.join(folder, name + ".tif")
        with tempfile.TemporaryDirectory() as scratch:
            before, _ = pages(original, scratch, "old")
            for how, layout in LAYOUTS.items():
                path = os.path.join(folder, "%s-%s.tif" % (name, how))
                what = "%s-%s" % (name, how)
                if not os.path.exists(path):
                    failures.append(what + ": not written")
                    continue
                info = subprocess.run(["tiffinfo", "-D", path], capture_output=True, text=True)
                if info.returncode != 0 or "error" in (info.stderr + info.stdout).lower():
                    failures.append(what + ": tiffinfo -D: " + info.stderr.strip()[:300])
                if form(path) != form(original):
                    failures.append(what + ": form changed from %s to %s" % (form(original), form(path)))
                try:
                    after, split = pages(path, scratch, "new" + how)
                except subprocess.CalledProcessError as e:
                    failures.append(what + ": libtiff cannot decode a page: %s" % e.stderr[:300])
                    continue
                old_at, count, deflate_at = layout(len(before))
                if len(after) != count:
                    failures.append(what + ": %d pages, not %d" % (len(after), count))
                    continue
                for index, at in enumerate(old_at):
                    if after[at] != before[index]:
                        failures.append(what + ": old page %d differs at %d" % (index, at))
                decoded = run(["tifftopnm", "-quiet", split[deflate_at]]).stdout
                if read_pnm(decoded) != deflate_page:
                    failures.append(what + ": the Deflate page decodes to other pixels")
        print("%-24s %d pages, %s" % (name, len(before), "classic" if not form(original)[1] else "BigTIFF"))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("make", "check"):
        sys.exit(__doc__)
    sys.exit(make(sys.argv[2]) if sys.argv[1] == "make" else check(sys.argv[2]))
