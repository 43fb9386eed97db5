#!/usr/bin/env python3
"""pagorin-scan as a person runs it: under Wine, through Wine's own Source
Manager (PAGORIN_TWAIN=b) and the virtual scanner, each case in a fresh
folder. Exit codes, messages and the files written are checked; the files
are read with Debian's own tools (pdfinfo, pdfimages, djpeg).

    scan_command_tests.py <build folder> <program folder> <files folder> <case>

The build folder holds wine-run; the program folder (bin/x86 or bin/x64)
pagorin-scan.exe and the dialog hand.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BUILD, BIN, FILES, CASE = sys.argv[1:5]
WINE_RUN = os.path.join(BUILD, "wine-run")
SCAN = os.path.join(BIN, "pagorin-scan.exe")
HAND = os.path.join(BIN, "scanner-dialog-hand.exe")
SOURCE = "Pagorin Virtual Scanner"
PAGE_SIZE = (437, 620)  # A5 at 75 dpi
SMALL = ["--source", SOURCE, "--resolution", "75", "--paper", "A5"]

failures = []
SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these cases


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


class Outcome:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __str__(self):
        return "exit %s\n--- stdout\n%s--- stderr\n%s" % (self.code, self.out, self.err)


def start(args, folder, twain="b", scanner=None):
    """Starts pagorin-scan; its output goes to files, so that no process Wine
    starts on the side can hold a pipe open. scanner: the virtual scanner's
    variables of the environment (see virtual_scanner.h)."""
    env = dict(os.environ, PAGORIN_TWAIN=twain, **(scanner or {}))
    out = open(os.path.join(folder, ".stdout"), "w+b")
    err = open(os.path.join(folder, ".stderr"), "w+b")
    process = subprocess.Popen([WINE_RUN, SCAN] + args, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=err)
    return process, out, err


def finish(started, timeout=60):
    process, out, err = started
    try:
        code = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        code = "timeout"
    texts = []
    for f in (out, err):
        f.seek(0)
        texts.append(f.read().decode("utf-8", errors="replace").replace("\r\n", "\n"))
        f.close()
    return Outcome(code, texts[0], texts[1])


def scan(args, folder, twain="b", scanner=None):
    return finish(start(args, folder, twain, scanner))


def with_hand(args, folder, action):
    """Runs pagorin-scan while the dialog hand acts on its dialog."""
    started = start(args, folder)
    hand = subprocess.run([WINE_RUN, HAND, action], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60, check=False)
    outcome = finish(started)
    check(hand.returncode == 0, "the dialog hand found no dialog (exit %s)" % hand.returncode)
    return outcome


def files_in(folder):
    return sorted(n for n in os.listdir(folder) if not n.startswith("."))


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(fields.group(2)), int(fields.group(3))
    return fields.group(1).decode(), width, height, data[fields.end():]


def mean_difference(a, b):
    if len(a) != len(b):
        return 255.0
    step = 7
    return sum(abs(x - y) for x, y in zip(a[::step], b[::step])) / len(a[::step])


def jfif_density(path):
    """(units, x, y) of a JPEG's JFIF segment, or None."""
    with open(path, "rb") as f:
        data = f.read(64)
    at = data.find(b"JFIF\0")
    if at < 0:
        return None
    return data[at + 7], int.from_bytes(data[at + 8:at + 10], "big"), int.from_bytes(data[at + 10:at + 12], "big")


# --- the cases ---------------------------------------------------------------

# Every option and exit code the command offers; --help and the guide must
# list each one.
REQUIRED_OPTIONS = ["--list", "--select", "--source", "--json", "--setup", "--caps", "--pixel-type",
                    "--resolution", "--duplex", "--paper", "--brightness", "--contrast", "--threshold",
                    "--feeder", "--pages", "--show-ui", "--indicators", "--output", "--save-mode", "--overwrite",
                    "--format", "--quality", "--strict", "--skip-blank", "--help", "--version"]
EXIT_CODES = range(0, 9)
GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "host-guide.md")


def case_help(folder):
    outcome = scan(["--help"], folder)
    check(outcome.code == 0, "--help: %s" % outcome)
    text = outcome.out
    documented = sorted(set(re.findall(r"^\s{2}(--[a-z-]+)", text, re.M)))
    examples = [line.strip() for line in text.splitlines() if line.strip().startswith("pagorin-scan ")]
    for option in REQUIRED_OPTIONS:
        check(option in documented, "--help does not document %s" % option)
    for option in documented:
        if option == "--help":
            continue
        check(any(re.search(re.escape(option) + r"\b", e) for e in examples),
              "--help gives no example with %s" % option)
    codes = text[text.find("Exit codes"):]
    for code in EXIT_CODES:
        check(re.search(r"^\s+%d\s+\S" % code, codes, re.M) is not None,
              "--help does not explain exit code %d" % code)
    # The guide's section on the command lists the same options and codes.
    with open(GUIDE, encoding="utf-8") as f:
        guide = f.read()
    section = guide[guide.find("## The scan command"):]
    check(section.startswith("## The scan command"), "the guide has no section on the scan command")
    for option in documented:
        check("`%s" % option in section, "the guide does not list %s" % option)
    for code in EXIT_CODES:
        check(re.search(r"^\| %d \|" % code, section, re.M) is not None,
              "the guide does not list exit code %d" % code)
    # Whatever --help documents, the command accepts: an option it does not
    # know is a usage error (2), the documented ones are not.
    bogus = scan(["--no-such-option"], folder)
    check(bogus.code == 2 and "--no-such-option" in bogus.err, "an unknown option: %s" % bogus)


def case_list(folder):
    outcome = scan(["--list"], folder)
    check(outcome.code == 0, "--list: %s" % outcome)
    lines = outcome.out.splitlines()
    check(any(re.match(r"^%s( \[default\])? \(Pagorin, " % re.escape(SOURCE), l) for l in lines),
          "--list does not show the virtual scanner: %s" % outcome)
    check(sum("[default]" in l for l in lines) == 1 and "[default]" in lines[0],
          "--list marks not exactly its first source as the default: %s" % outcome)


def json_document(outcome, what):
    """The one JSON document on standard output, or None."""
    try:
        return json.loads(outcome.out)
    except ValueError as error:
        check(False, "%s is not one JSON document (%s): %s" % (what, error, outcome))
        return None


def case_list_json(folder):
    outcome = scan(["--list", "--json"], folder)
    check(outcome.code == 0, "--list --json: %s" % outcome)
    document = json_document(outcome, "--list --json")
    if document is None:
        return
    sources = document.get("sources", [])
    scanner = [s for s in sources if s.get("productName") == SOURCE]
    check(len(scanner) == 1 and scanner[0].get("manufacturer") == "Pagorin",
          "--list --json does not hold the virtual scanner once: %s" % sources)
    check([s.get("default") for s in sources] == [True] + [False] * (len(sources) - 1),
          "--list --json does not mark its first source, and only it, as the default: %s" % sources)
    # No worker beside this build's library: every source is of its own architecture.
    arch = os.path.basename(os.path.normpath(BIN))
    check(all(s.get("architecture") == arch for s in sources),
          "--list --json does not give every source the architecture %s: %s" % (arch, sources))


def case_caps(folder):
    outcome = scan(["--source", SOURCE, "--caps"], folder)
    check(outcome.code == 0, "--caps: %s" % outcome)
    expected = {
        "pixelType": "one of BW, GRAY, RGB (current)",
        "supportedSizes": "one of A4 (current), USLETTER, USLEGAL, A5, JISB5, USEXECUTIVE",
        "xResolution": "one of 75, 100, 150 (current), 200, 240, 300, 400, 600",
        "duplexEnabled": "one of false (current), true",
        "duplex": "one-pass",
        "feederAlignment": "one of left, centre (current), right",
        "feederOrder": "one of first page first (current), last page first",
        "feederEnabled": "true",
        "brightness": "range -1000 to 1000 step 10, current 0",
        "threshold": "range 0 to 255 step 1, current 128",
    }
    for name, text in expected.items():
        check(re.search(r"^\s+%s\s+%s\s*$" % (name, re.escape(text)), outcome.out, re.M) is not None,
              "--caps line of %s is not '%s':\n%s" % (name, text, outcome.out))
    check(SOURCE in outcome.out.splitlines()[0], "--caps does not name the source first")


def case_caps_json(folder):
    outcome = scan(["--source", SOURCE, "--pixel-type", "GRAY", "--caps", "--json"], folder)
    check(outcome.code == 0, "--caps --json: %s" % outcome)
    document = json_document(outcome, "--caps --json")
    if document is None:
        return
    check(document.get("source", {}).get("productName") == SOURCE, "the source: %s" % document.get("source"))
    caps = document.get("capabilities", {})
    expected = {
        "pixelType": {"capability": "ICAP_PIXELTYPE", "container": "enumeration", "current": "GRAY",
                      "default": "RGB", "allowed": ["BW", "GRAY", "RGB"]},
        "xResolution": {"container": "enumeration", "current": 150,
                        "allowed": [75, 100, 150, 200, 240, 300, 400, 600]},
        "brightness": {"container": "range", "current": 0, "min": -1000, "max": 1000, "step": 10},
        "feederEnabled": {"container": "one value", "current": True, "reported": True},
        "duplex": {"container": "one value", "current": "one-pass"},
        "feederAlignment": {"current": "centre", "allowed": ["left", "centre", "right"]},
    }
    for name, fields in expected.items():
        got = caps.get(name, {})
        for key, value in fields.items():
            check(got.get(key) == value, "--caps --json %s.%s is %r, not %r" % (name, key, got.get(key), value))
    check(len(caps) == 17, "--caps --json holds %d capabilities, not 17" % len(caps))


def case_settings(folder):
    """Settings on the command line reach the source: the printed snapshot
    shows them."""
    outcome = scan(["--source", SOURCE, "--pixel-type", "GRAY", "--resolution", "300", "--paper", "USLEGAL",
                    "--duplex", "on", "--brightness", "-200", "--contrast", "50", "--threshold", "90", "--caps"],
                   folder)
    check(outcome.code == 0, "settings: %s" % outcome)
    for name, text in {"pixelType": "one of BW, GRAY (current), RGB",
                       "supportedSizes": "one of A4, USLETTER, USLEGAL (current), A5, JISB5, USEXECUTIVE",
                       "xResolution": "300 (current)", "yResolution": "300 (current)",
                       "duplexEnabled": "one of false, true (current)",
                       "brightness": "current -200", "contrast": "current 50",
                       "threshold": "current 90"}.items():
        check(re.search(r"^\s+%s\s+.*%s" % (name, re.escape(text)), outcome.out, re.M) is not None,
              "the %s line does not show '%s':\n%s" % (name, text, outcome.out))


def expect_failure(outcome, code, pattern, what):
    check(outcome.code == code, "%s: exit %s, not %d\n%s" % (what, outcome.code, code, outcome))
    check(re.search(pattern, outcome.err) is not None, "%s: no message like '%s'\n%s" % (what, pattern, outcome))
    check("saved image" not in outcome.out, "%s: something was scanned\n%s" % (what, outcome))


def case_no_source(folder):
    expect_failure(scan(["--source", "No Such Scanner", "--caps"], folder), 4,
                   r"no source named 'No Such Scanner'", "an unknown source")


def case_refused_values(folder):
    # Refused by the library because the snapshot does not offer the value
    # (what it offers is listed), and by the scanner itself (its condition
    # code by name and number, with what it reports).
    rows = [(["--resolution", "250"], r"the source does not offer the horizontal resolution 250 dpi; "
                                      r"it offers 75, 100, 150 \(current\), 200, 240, 300, 400, 600$"),
            (["--brightness", "15"], r"the source does not offer the brightness 15; "
                                     r"it offers -1000 to 1000 in steps of 10 \(current 0\)$"),
            (["--threshold", "300"], r"does not offer the threshold 300; it offers 0 to 255 in steps of 1"),
            (["--feeder", "off"], r"the source refused the feeder setting off: TWCC_BADVALUE \(condition code 10\); "
                                  r"it reports true \(the only value\)$"),
            (["--pixel-type", "CMYK"], r"the source refused the pixel type CMYK: TWCC_[A-Z]+ \(condition code \d+\); "
                                       r"it reports BW, GRAY, RGB \(current\)$")]
    for args, pattern in rows:
        outcome = scan(["--source", SOURCE] + args + ["--output", "page###.bmp"], folder)
        check(outcome.code == 5, "%s: exit %s, not 5\n%s" % (" ".join(args), outcome.code, outcome))
        check(re.search(pattern, outcome.err, re.M) is not None,
              "%s: no message like '%s'\n%s" % (" ".join(args), pattern, outcome))
    check(files_in(folder) == [], "a refused value still wrote %s" % files_in(folder))


# A capability the scanner keeps to itself: (its code, the option that sets
# it, the message). The library refuses a fixed-point value against its empty
# snapshot; the others the source refuses as unsupported, and the snapshot
# shows it does not report them, except the page count, which it does not
# hold.
UNREPORTED = [
    (0x1101, ["--brightness", "10"], r"the source does not report the brightness \(ICAP_BRIGHTNESS\), "
                                     r"so it cannot be set; leave the option out$"),
    (0x1013, ["--duplex", "on"], r"the source does not report the duplex setting \(CAP_DUPLEXENABLED\), "
                                 r"so it cannot be set; leave the option out$"),
    (0x0001, ["--pages", "2"], r"the source does not support the page count \(CAP_XFERCOUNT\), "
                               r"so it cannot be set; leave the option out$"),
]


def case_unreported(folder):
    for code, args, pattern in UNREPORTED:
        outcome = scan(SMALL + args + ["--output", "page###.bmp"], folder,
                       scanner={"PAGORIN_SCANNER_UNREPORTED": "0x%04x" % code})
        expect_failure(outcome, 5, pattern, " ".join(args))
        check("condition code" not in outcome.err, "%s: a condition code\n%s" % (" ".join(args), outcome))
    check(files_in(folder) == [], "a refused value still wrote %s" % files_in(folder))
    # The snapshot shows it as not reported, and a scan without the option
    # goes on at the scanner's own value.
    left_out = {"PAGORIN_SCANNER_UNREPORTED": "0x1101"}
    caps = scan(SMALL + ["--caps"], folder, scanner=left_out)
    check(caps.code == 0 and re.search(r"^\s+brightness\s+\(not reported\)$", caps.out, re.M) is not None
          and re.search(r"^\s+contrast\s+range ", caps.out, re.M) is not None, "--caps: %s" % caps)
    outcome = scan(SMALL + ["--pages", "1", "--output", "page.bmp"], folder, scanner=left_out)
    check(outcome.code == 0 and files_in(folder) == ["page.bmp"], "a scan without --brightness: %s" % outcome)


# Transfers the source failed: (name, the scanner's faults, files the folder
# holds first, arguments, exit code, the saved lines (image, file, page of
# the file), the summary's line on the failure, the lines on standard error,
# the files after). A failure mid-batch leaves a gap that its not-transferred
# line explains (the image was never scanned: no file misses it); a jam ends
# the batch.
NOT_TRANSFERRED = r"The scanner could not transfer the image\."
FROM_ONE = ["--save-mode", "from-one", "--output", "p###.bmp"]
FAILED_TRANSFERS = [
    ("failure mid-batch", {"PAGORIN_SCANNER_FAIL_AT_IMAGE": "2"}, [], FROM_ONE, 0,
     [(1, "p001.bmp", 1), (3, "p003.bmp", 1)], r"the source failed 1 transfer \(the last was image 2\)$",
     [r"image 2 not transferred: " + NOT_TRANSFERRED], ["p001.bmp", "p003.bmp"]),
    ("failure ends the batch", {"PAGORIN_SCANNER_JAM_AT_IMAGE": "2"}, [], FROM_ONE, 0,
     [(1, "p001.bmp", 1)], r"the source failed 1 transfer \(the last was image 2\), which ended the batch$",
     [r"image 2 not transferred: " + NOT_TRANSFERRED], ["p001.bmp"]),
    ("a failure, then a jam", {"PAGORIN_SCANNER_FAIL_AT_IMAGE": "1", "PAGORIN_SCANNER_JAM_AT_IMAGE": "3"}, [],
     FROM_ONE, 0, [(2, "p002.bmp", 1)],
     r"the source failed 2 transfers \(the last was image 3\), which ended the batch$",
     [r"image 1 not transferred: " + NOT_TRANSFERRED,
      r"image 3 not transferred: " + NOT_TRANSFERRED], ["p002.bmp"]),
    # The pages of the file close up over the gap, and say so.
    ("duplex failure mid-batch into one PDF", {"PAGORIN_SCANNER_FAIL_AT_IMAGE": "3"}, [],
     ["--duplex", "on", "--save-mode", "multipage", "--format", "pdf", "--output", "batch.pdf"], 0,
     [(1, "batch.pdf", 1), (2, "batch.pdf", 2), (4, "batch.pdf", 3), (5, "batch.pdf", 4), (6, "batch.pdf", 5)],
     r"the source failed 1 transfer \(the last was image 3\)$",
     [r"image 3 not transferred: " + NOT_TRANSFERRED], ["batch.pdf"]),
    ("duplex failure mid-batch into front and back PDFs", {"PAGORIN_SCANNER_FAIL_AT_IMAGE": "3"}, [],
     ["--duplex", "on", "--save-mode", "multipage", "--output", "front.pdf;back.pdf"], 0,
     [(1, "front.pdf", 1), (2, "back.pdf", 1), (4, "back.pdf", 2), (5, "front.pdf", 2), (6, "back.pdf", 3)],
     r"the source failed 1 transfer \(the last was image 3\)$",
     [r"image 3 not transferred: " + NOT_TRANSFERRED], ["back.pdf", "front.pdf"]),
    # A replacement that lacks a page keeps the old file; the page saved into
    # the new one is gone, which exit 1 says.
    ("a jam in a replacement", {"PAGORIN_SCANNER_JAM_AT_IMAGE": "2"}, ["book.pdf"],
     ["--save-mode", "multipage", "--overwrite", "--output", "book.pdf"], 1, [(1, "book.pdf", 1)],
     r"the source failed 1 transfer \(the last was image 2\), which ended the batch$",
     [r"image 2 not transferred: " + NOT_TRANSFERRED,
      r"pagorin-scan: the scan was not whole; 'book\.pdf' is kept as it was"], ["book.pdf"]),
]


def case_failed_transfers(folder):
    for name, faults, existing, args, code, saved, failed, told, files in FAILED_TRANSFERS:
        shutil.rmtree(folder)
        os.makedirs(folder)
        for existing_name in existing:
            with open(os.path.join(folder, existing_name), "w") as f:
                f.write("kept as it was")
        outcome = scan(SMALL + args, folder, scanner=faults)
        check(outcome.code == code, "%s: exit %s, not %d\n%s" % (name, outcome.code, code, outcome))
        check(saved_lines(outcome) == [(str(i), f, str(p)) for i, f, p in saved],
              "%s: saved lines are not %s\n%s" % (name, saved, outcome))
        missing = sum(1 for line in told if line.endswith(NOT_TRANSFERRED))
        summary = r"^%d pages? scanned, %d saved, 0 not saved, %d not transferred in \d+\.\d s" % (
            len(saved), len(saved), missing)
        check(re.search(summary, outcome.out, re.M) is not None, "%s: summary\n%s" % (name, outcome))
        check(re.search("^" + failed, outcome.out, re.M) is not None, "%s: no line like '%s'\n%s" % (name, failed, outcome))
        lines = re.findall(r"^(?:image \d+ not (?:saved|transferred)|pagorin-scan: ).*$", outcome.err, re.M)
        check(len(lines) == len(told) and all(re.fullmatch(p, l) for p, l in zip(told, lines)),
              "%s: standard error is not %s\n%s" % (name, told, outcome))
        check(files_in(folder) == files, "%s: the folder holds %s, not %s" % (name, files_in(folder), files))
        for existing_name in existing:
            with open(os.path.join(folder, existing_name)) as f:
                check(f.read() == "kept as it was", "%s: %s changed" % (name, existing_name))
        for pdf in set(f for _, f, _ in saved if f.endswith(".pdf")) - set(existing):
            pages = max(p for _, f, p in saved if f == pdf)
            check(pdf_pages(os.path.join(folder, pdf)) == pages,
                  "%s: %s holds %s pages, not %d" % (name, pdf, pdf_pages(os.path.join(folder, pdf)), pages))


# Refused before the source is enabled, with exit code 2: (name, files the
# folder holds first, arguments after the source's, key words of the
# message). Nothing is scanned and no file changes.
REFUSED_BEFORE_SCANNING = [
    ("empty output", [], ["--output", ""], r"--output needs a file name pattern"),
    ("quality with a fraction", [], ["--quality", "50.7", "--output", "p###.jpg"],
     r"option --quality needs a valid value"),
    ("quality out of range", [], ["--quality", "0", "--output", "p###.jpg"], r"option --quality needs"),
    ("no page count", [], ["--pages", "0", "--output", "p###.jpg"], r"option --pages needs a valid value"),
    ("unknown save mode", [], ["--save-mode", "sideways"], r"option --save-mode needs a valid value"),
    ("on/off", [], ["--duplex", "maybe"], r"option --duplex needs a valid value"),
    ("value missing", [], ["--resolution"], r"option --resolution needs a valid value"),
    ("json alone", [], ["--json"], r"--json goes with --list or --caps"),
    ("json with a scan", [], ["--caps", "--json", "--output", "p###.jpg"], r"--json prints one document"),
    ("next without #", [], ["--output", "page.jpg"],
     r"save mode next writes one file per page, but 'page\.jpg' has no '#'.*--pages 1"),
    ("from-one without #", [], ["--save-mode", "from-one", "--output", "page.tif"],
     r"save mode from-one .* has no '#'.*Put ### in the name"),
    ("back without #", [], ["--duplex", "on", "--output", "front###.jpg;back.jpg"], r"'back\.jpg' has no '#'"),
    ("append to JPEG", [], ["--save-mode", "append", "--output", "book.jpg"],
     r"'book\.jpg' is a BMP, PNG or JPEG file, which holds one image.*append"),
    ("multipage PNG", [], ["--save-mode", "multipage", "--output", "book.png"], r"holds one image.*multipage"),
    ("multipage as BMP", [], ["--save-mode", "multipage", "--format", "bmp", "--output", "book.tif"],
     r"holds one image"),
    ("unknown extension", [], ["--output", "page###.jp2"],
     r"cannot tell a format from the extension '\.jp2'; the known extensions are "
     r"\.bmp, \.png, \.jpg, \.jpeg, \.tif, \.tiff, \.pdf"),
    ("no extension", [], ["--output", "page###"], r"cannot tell a format from a name without an extension"),
    ("back without duplex", [], ["--output", "front###.jpg;back###.jpg"],
     r"back pattern 'back###\.jpg' is used only when both sides are scanned: add --duplex on"),
    ("back with duplex off", [], ["--duplex", "off", "--output", "front###.jpg;back###.jpg"], r"add --duplex on"),
    ("empty back", [], ["--duplex", "on", "--output", "front###.jpg;"], r"has an empty pattern"),
    ("multipage into a file", ["book.pdf"], ["--save-mode", "multipage", "--output", "book.pdf"],
     r"'book\.pdf' exists.*Give --overwrite.*--save-mode append"),
    ("multipage into a numbered file", ["book01.tif"], ["--save-mode", "multipage", "--output", "book##.tif"],
     r"'book01\.tif' exists"),
    ("colon past the drive", [], ["--output", "page###.jpg:hidden"], r"':' past the drive"),
    ("colon in a folder", [], ["--output", "C:\\scans:x\\page###.jpg"], r"':' past the drive"),
] + [("character %s" % c, [], ["--output", "page%s###.jpg" % c], r"cannot hold") for c in '<>"|?*']


def case_refused_before_scanning(folder):
    for name, existing, args, pattern in REFUSED_BEFORE_SCANNING:
        for existing_name in existing:
            with open(os.path.join(folder, existing_name), "w") as f:
                f.write("kept as it was")
        outcome = scan(SMALL + args, folder)
        expect_failure(outcome, 2, pattern, name)
        check("pages scanned" not in outcome.out, "%s: a scan ran\n%s" % (name, outcome))
        check(files_in(folder) == sorted(existing), "%s: the folder holds %s" % (name, files_in(folder)))
        for existing_name in existing:
            with open(os.path.join(folder, existing_name)) as f:
                check(f.read() == "kept as it was", "%s: %s changed" % (name, existing_name))
            os.remove(os.path.join(folder, existing_name))


def case_unwritable_folder(folder):
    expect_failure(scan(SMALL + ["--output", "missing\\page###.bmp"], folder), 6,
                   r"cannot write into the folder of 'missing\\page###.bmp': the folder does not exist", "a missing folder")
    with open(os.path.join(folder, "plain-file"), "w") as f:
        f.write("not a folder")
    expect_failure(scan(SMALL + ["--output", "plain-file\\page###.bmp"], folder), 6,
                   r"cannot write into the folder", "a file in place of the folder")
    check(files_in(folder) == ["plain-file"], "files appeared: %s" % files_in(folder))


def make_read_only(path, read_only):
    """Takes from a folder, or gives back, the right to make files in it.
    False when that cannot be done here."""
    if os.geteuid() == 0:
        # Modes do not stop root; the immutable flag does.
        try:
            flag = subprocess.run(["chattr", "+i" if read_only else "-i", path], capture_output=True)
        except OSError:
            return False
        return flag.returncode == 0
    os.chmod(path, 0o555 if read_only else 0o755)
    return True


def case_read_only_folder(folder):
    # The probe makes a real file: a folder that lists but takes no file is
    # found before the source is enabled.
    locked = os.path.join(folder, "locked")
    os.makedirs(locked)
    if not make_read_only(locked, True):
        make_read_only(locked, False)
        print("skipped: no folder can be made read-only here")
        return "skip"
    try:
        expect_failure(scan(SMALL + ["--output", "locked\\page###.bmp"], folder), 6,
                       r"cannot write into the folder of 'locked\\page###\.bmp': access is denied",
                       "a read-only folder")
        check(os.listdir(locked) == [], "files appeared: %s" % os.listdir(locked))
    finally:
        make_read_only(locked, False)


def wine_path(path):
    """The name Wine gives a file of this machine (the Z: drive is /)."""
    return "Z:" + path.replace("/", "\\")


def nested_folder(folder, full_length):
    """Creates folders under folder until the Wine name of the deepest one is
    full_length characters, and gives its path relative to folder."""
    parts = []
    remaining = full_length - len(wine_path(folder))
    assert remaining >= 2, "the test folder's own path is too long"
    while remaining > 0:
        units = min(201, remaining)  # a separator and at most 200 characters
        if remaining - units == 1:
            units -= 1
        parts.append("d" * (units - 1))
        remaining -= units
    relative = "/".join(parts)
    os.makedirs(os.path.join(folder, relative))
    assert len(wine_path(os.path.join(folder, relative))) == full_length, relative
    return relative


def case_long_paths(folder):
    # A name of 259 characters with its folder, the longest the library
    # takes, is written; one more is refused with a message, and a folder of
    # 258 characters, where the old probe overran its buffer, neither crashes
    # nor scans.
    fits = nested_folder(folder, 259 - len("\\p.bmp"))
    outcome = scan(SMALL + ["--pages", "1", "--save-mode", "from-one", "--output",
                            fits.replace("/", "\\") + "\\p.bmp"], folder)
    check(outcome.code == 0, "a name of 259 characters: %s" % outcome)
    check(os.listdir(os.path.join(folder, fits)) == ["p.bmp"],
          "the 259-character name: %s" % os.listdir(os.path.join(folder, fits)))
    for length, name in ((259 - len("\\pp.bmp") + 1, "pp.bmp"), (258, "p###.bmp"), (300, "p###.bmp")):
        deep = nested_folder(os.path.join(folder, "t%d" % length), length)
        relative = "t%d\\%s\\%s" % (length, deep.replace("/", "\\"), name)
        expect_failure(scan(SMALL + ["--output", relative], folder), 2,
                       r"is too long: \d+ characters with its folder, and at most 259", "folder of %d" % length)
        check(os.listdir(os.path.join(folder, "t%d" % length, deep)) == [], "a too long name wrote a file")


def case_no_source_manager(folder):
    # The project's Source Manager double answers failure to whatever a test
    # has not scripted, MSG_OPENDSM included.
    expect_failure(scan(["--list"], folder, twain="n"), 3, r"no TWAIN Source Manager", "no Source Manager")


SUMMARY = r"^%d pages? scanned, %d saved, %d not saved in \d+\.\d s \(\d+\.\d pages per minute\)$"


def case_no_pages_cancelled(folder):
    outcome = with_hand(SMALL + ["--show-ui", "on", "--output", "page###.bmp"], folder, "cancel")
    expect_failure(outcome, 7, r"the scan brought no page", "the dialog cancelled")
    check(re.search(SUMMARY % (0, 0, 0), outcome.out, re.M) is not None, "no summary: %s" % outcome)
    check("--show-ui on" not in outcome.err, "a hint for --show-ui on, which was given: %s" % outcome)
    check(files_in(folder) == [], "files appeared: %s" % files_in(folder))


def case_no_pages_empty_feeder(folder):
    # Without its dialog a source that transfers nothing gets a hint.
    outcome = with_hand(SMALL + ["--setup", "--output", "page###.bmp"], folder, "empty-feeder")
    expect_failure(outcome, 7, r"the scan brought no page", "an empty feeder")
    check(re.search(r"some sources, cameras among them, scan only with their own dialog; try --show-ui on",
                    outcome.err) is not None, "no hint for --show-ui on: %s" % outcome)
    check(files_in(folder) == [], "files appeared: %s" % files_in(folder))


def case_pages(folder):
    # --pages asks the source for so many of its three sheets.
    outcome = scan(SMALL + ["--pages", "2", "--save-mode", "from-one", "--output", "p###.bmp"], folder)
    check(outcome.code == 0, "--pages 2: %s" % outcome)
    check(re.search(SUMMARY % (2, 2, 0), outcome.out, re.M) is not None, "summary: %s" % outcome.out)
    check(files_in(folder) == ["p001.bmp", "p002.bmp"], "--pages 2 wrote %s" % files_in(folder))
    outcome = scan(SMALL + ["--pages", "1", "--output", "cover.bmp"], folder)
    check(outcome.code == 0, "--pages 1 without '#': %s" % outcome)
    check(re.search(SUMMARY % (1, 1, 0), outcome.out, re.M) is not None, "summary: %s" % outcome.out)
    check(files_in(folder) == ["cover.bmp", "p001.bmp", "p002.bmp"], "--pages 1 wrote %s" % files_in(folder))


def case_transfer_memory(folder):
    # A scanner that refuses native transfers scans with --transfer memory
    # alone, its pages in odd strips and tiles, into the very files a native
    # scan of the same sheets makes.
    strips = {"PAGORIN_SCANNER_REFUSE_NATIVE": "1", "PAGORIN_SCANNER_MEMORY_ROWS": "7,1,13",
              "PAGORIN_SCANNER_MEMORY_TILE": "100", "PAGORIN_SCANNER_MEMORY_PADDING": "3"}
    refused = scan(SMALL + ["--save-mode", "from-one", "--output", "r###.jpg"], folder, scanner=strips)
    check(refused.code == 7, "native from a scanner that refuses it: %s" % refused)
    memory = scan(SMALL + ["--transfer", "memory", "--save-mode", "from-one", "--output", "m###.jpg"],
                  folder, scanner=strips)
    check(memory.code == 0, "--transfer memory: %s" % memory)
    check(re.search(SUMMARY % (3, 3, 0), memory.out, re.M) is not None, "summary: %s" % memory.out)
    native = scan(SMALL + ["--transfer", "native", "--save-mode", "from-one", "--output", "n###.jpg"], folder)
    check(native.code == 0, "--transfer native: %s" % native)
    for page in (1, 2, 3):
        with open(os.path.join(folder, "m%03d.jpg" % page), "rb") as m, \
                open(os.path.join(folder, "n%03d.jpg" % page), "rb") as n:
            check(m.read() == n.read(), "page %d differs between memory and native" % page)
        decoded = subprocess.run(["djpeg", "-pnm", os.path.join(folder, "m%03d.jpg" % page)],
                                 capture_output=True)
        check(decoded.returncode == 0 and decoded.stdout.startswith(b"P6\n437 620\n"),
              "djpeg cannot read page %d" % page)
    bad = scan(SMALL + ["--transfer", "sideways", "--output", "x###.jpg"], folder)
    check(bad.code == 2 and "--transfer" in bad.err, "--transfer sideways: %s" % bad)


def case_transfer_compressed(folder):
    # The scanner's own JPEG pages go into a PDF as the very streams it sends
    # into JPEG files; its Group 4 pages into a Group 4 TIFF that holds the
    # pixels of a native scan.
    files = scan(SMALL + ["--transfer", "compressed", "--save-mode", "from-one", "--output", "c###.jpg"],
                 folder)
    check(files.code == 0, "--transfer compressed into JPEG files: %s" % files)
    book = scan(SMALL + ["--transfer", "compressed", "--save-mode", "append", "--output", "book.pdf"], folder)
    check(book.code == 0, "--transfer compressed into a PDF: %s" % book)
    check(re.search(SUMMARY % (3, 3, 0), book.out, re.M) is not None, "summary: %s" % book.out)
    listing = subprocess.run(["pdfimages", "-list", os.path.join(folder, "book.pdf")], capture_output=True,
                             text=True).stdout.splitlines()[2:]
    check([line.split()[8] for line in listing] == ["jpeg"] * 3, "book.pdf's images: %s" % listing)
    subprocess.run(["pdfimages", "-all", os.path.join(folder, "book.pdf"), os.path.join(folder, "x")], check=True)
    for page in (1, 2, 3):
        with open(os.path.join(folder, "c%03d.jpg" % page), "rb") as c, \
                open(os.path.join(folder, "x-%03d.jpg" % (page - 1)), "rb") as x:
            check(c.read() == x.read(), "page %d of book.pdf is not the scanner's JPEG" % page)
    for mode in ("compressed", "native"):
        outcome = scan(SMALL + ["--pixel-type", "BW", "--transfer", mode, "--save-mode", "append",
                                "--output", mode + ".tif"], folder)
        check(outcome.code == 0, "--transfer %s into a TIFF: %s" % (mode, outcome))
    info = subprocess.run(["tiffinfo", os.path.join(folder, "compressed.tif")], capture_output=True,
                          text=True).stdout
    check(info.count("CCITT Group 4") == 3, "compressed.tif: %s" % info)
    pixels = [subprocess.run(["tifftopnm", os.path.join(folder, mode + ".tif")], capture_output=True).stdout
              for mode in ("compressed", "native")]
    check(len(pixels[0]) > 3 * 437 * 620 // 8 and pixels[0] == pixels[1], "the TIFFs' pixels differ")


def case_not_saved(folder):
    # Pages the library scanned but could not add to a file that is no PDF:
    # each is named on standard error with the library's reason, the summary
    # counts them, exit 8, and the file is as it was.
    book = os.path.join(folder, "book.pdf")
    with open(book, "w") as f:
        f.write("no PDF at all\n")
    outcome = scan(SMALL + ["--save-mode", "append", "--output", "book.pdf"], folder)
    check(outcome.code == 8, "exit %s, not 8: %s" % (outcome.code, outcome))
    lines = re.findall(r"^image (\d+) not saved \(book\.pdf\): (\S.*)$", outcome.err, re.M)
    check([n for n, _ in lines] == ["1", "2", "3"], "not-saved lines: %s" % outcome)
    check(re.search(SUMMARY % (3, 0, 3), outcome.out, re.M) is not None, "summary: %s" % outcome.out)
    check("3 scanned pages were not saved" in outcome.err, "no closing line: %s" % outcome)
    with open(book) as f:
        check(f.read() == "no PDF at all\n", "book.pdf changed")


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    found = re.search(r"^Pages:\s+(\d+)$", info, re.M)
    return int(found.group(1)) if found else None


def case_overwrite(folder):
    # A second multi-page scan with --overwrite replaces the first file: the
    # new one holds only the new pages, is named as asked, and no temporary
    # file is left.
    args = SMALL + ["--save-mode", "multipage", "--format", "pdf", "--output", "book.pdf"]
    first = scan(args, folder)
    check(first.code == 0 and pdf_pages(os.path.join(folder, "book.pdf")) == 3, "first scan: %s" % first)
    second = scan(["--pixel-type", "GRAY", "--overwrite"] + args, folder)
    check(second.code == 0, "--overwrite: %s" % second)
    check([s[1] for s in saved_lines(second)] == ["book.pdf"] * 3, "saved lines: %s" % second.out)
    check(files_in(folder) == ["book.pdf"], "files: %s" % files_in(folder))
    check(pdf_pages(os.path.join(folder, "book.pdf")) == 3, "pages after --overwrite: %s"
          % pdf_pages(os.path.join(folder, "book.pdf")))
    listing = subprocess.run(["pdfimages", "-list", os.path.join(folder, "book.pdf")], capture_output=True,
                             text=True).stdout.splitlines()[2:]
    check(all(l.split()[5] == "gray" for l in listing if l.strip()), "the old pages remain: %s" % listing)


def saved_lines(outcome):
    return re.findall(r"^saved image (\d+) as (.+) \(page (\d+) of the file\)$", outcome.out, re.M)


def case_overwrite_cancelled(folder):
    # A replacement that brings no page leaves the old file as it was, and no
    # temporary file beside it.
    book = os.path.join(folder, "book.pdf")
    with open(book, "w") as f:
        f.write("the old book")
    outcome = with_hand(SMALL + ["--show-ui", "on", "--save-mode", "multipage", "--overwrite", "--output",
                                 "book.pdf"], folder, "cancel")
    expect_failure(outcome, 7, r"the scan brought no page", "a cancelled replacement")
    check(files_in(folder) == ["book.pdf"], "files: %s" % files_in(folder))
    with open(book) as f:
        check(f.read() == "the old book", "book.pdf changed")


def case_duplex_pdf(folder):
    outcome = scan(SMALL + ["--duplex", "on", "--save-mode", "multipage", "--format", "pdf", "--output",
                            "batch.pdf"], folder)
    check(outcome.code == 0, "duplex PDF: %s" % outcome)
    saved = saved_lines(outcome)
    check(saved == [(str(n), "batch.pdf", str(n)) for n in range(1, 7)], "saved lines: %s" % outcome.out)
    check(re.search(SUMMARY % (6, 6, 0), outcome.out, re.M) is not None, "summary: %s" % outcome.out)
    if not check(files_in(folder) == ["batch.pdf"], "files: %s" % files_in(folder)):
        return
    path = os.path.join(folder, "batch.pdf")
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    check(re.search(r"^Pages:\s+6$", info, re.M) is not None, "pdfinfo: %s" % info)
    listing = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True).stdout.splitlines()[2:]
    images = [l.split() for l in listing if l.strip()]
    check([i[0] for i in images] == [str(n) for n in range(1, 7)], "images per page: %s" % listing)
    for i in images:
        check((int(i[3]), int(i[4])) == PAGE_SIZE and i[5] == "rgb" and float(i[12]) == 75,
              "page %s: %s" % (i[0], " ".join(i)))
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["pdfimages", path, os.path.join(work, "p")], check=True)
        pages = [read_pnm(os.path.join(work, n))[3] for n in sorted(os.listdir(work))]
    if check(len(pages) == 6, "pdfimages gave %d images" % len(pages)):
        for a, b, what in ((0, 1, "front and back of sheet 1"), (0, 2, "sheet 1 and sheet 2"),
                           (1, 3, "the backs of sheets 1 and 2")):
            check(mean_difference(pages[a], pages[b]) > 1, "%s are the same picture" % what)


def case_duplex_jpeg(folder):
    outcome = scan(SMALL + ["--duplex", "on", "--pixel-type", "GRAY", "--save-mode", "from-one", "--format",
                            "jpeg", "--quality", "85", "--output", "front###.jpg;back###.jpg"], folder)
    check(outcome.code == 0, "duplex JPEG: %s" % outcome)
    names = ["front001.jpg", "back001.jpg", "front002.jpg", "back002.jpg", "front003.jpg", "back003.jpg"]
    check([s[1] for s in saved_lines(outcome)] == names, "saved lines: %s" % outcome.out)
    if not check(files_in(folder) == sorted(names), "files: %s" % files_in(folder)):
        return
    pages = {}
    for name in names:
        decoded = subprocess.run(["djpeg", "-pnm", os.path.join(folder, name)], capture_output=True)
        if not check(decoded.returncode == 0, "djpeg %s: %s" % (name, decoded.stderr)):
            continue
        kind, width, height, pixels = read_pnm_bytes(decoded.stdout)
        check(kind == "P5" and (width, height) == PAGE_SIZE, "%s is %s %dx%d" % (name, kind, width, height))
        check(jfif_density(os.path.join(folder, name)) == (1, 75, 75),
              "%s does not record 75 dpi: %s" % (name, jfif_density(os.path.join(folder, name))))
        pages[name] = pixels
    if len(pages) == 6:
        check(mean_difference(pages["front001.jpg"], pages["back001.jpg"]) > 1, "front and back are the same")
        check(mean_difference(pages["front001.jpg"], pages["front002.jpg"]) > 0.2, "sheets 1 and 2 are the same")


# --- sources that do not do as they are told -----------------------------------
# Each endless source gives up after ENDLESS_BOUND images by itself, and each
# run is cut after its timeout: a library that does not end the batch fails
# the case, it never fills the disk.
ENDLESS_BOUND = 12
ENDLESS = {"PAGORIN_SCANNER_ENDLESS": str(ENDLESS_BOUND)}
NO_FEEDER = {"PAGORIN_SCANNER_UNREPORTED": "0x1002"}  # CAP_FEEDERENABLED: a flatbed
ONE_PAGE = "one page was asked for: the source's feeder is off or it has none (--pages N asks for more)"


def bmp_size(path):
    with open(path, "rb") as f:
        header = f.read(26)
    return int.from_bytes(header[18:22], "little", signed=True), abs(int.from_bytes(header[22:26], "little",
                                                                                    signed=True))


def numbered(count, stem="p", extension="bmp"):
    return ["%s%03d.%s" % (stem, n, extension) for n in range(1, count + 1)]


def case_endless_source(folder):
    # A source that ignores CAP_XFERCOUNT and never runs out: the library
    # ends the batch after the host's count, and the source is left fit to
    # scan again. Without a count the batch runs as the source says (here to
    # its bound, as before).
    rows = [(["--pages", "2"], 2), (["--pages", "1"], 1), ([], ENDLESS_BOUND)]
    for args, pages in rows:
        with tempfile.TemporaryDirectory(dir=folder) as work:
            outcome = scan(SMALL + args + ["--save-mode", "from-one", "--output", "p###.bmp"], work,
                           scanner=ENDLESS)
            what = "an endless source with %s" % (" ".join(args) or "no --pages")
            check(outcome.code == 0, "%s: %s" % (what, outcome))
            check(re.search(SUMMARY % (pages, pages, 0), outcome.out, re.M) is not None,
                  "%s: summary: %s" % (what, outcome.out))
            check(files_in(work) == numbered(pages), "%s wrote %s" % (what, files_in(work)))
            check(ONE_PAGE not in outcome.out, "%s: a feeder scan said one page: %s" % (what, outcome.out))


def case_flatbed(folder):
    # Without --pages a source with no feeder on scans one page, as a flatbed
    # does; --pages asks for more; a source with its feeder on scans the
    # feeder. The issue's source: a flatbed that ignores the count.
    rows = [("a flatbed", NO_FEEDER, [], 1, True),
            ("a flatbed that ignores the count", dict(NO_FEEDER, **ENDLESS), [], 1, True),
            ("a flatbed with --pages 2", NO_FEEDER, ["--pages", "2"], 2, False),
            ("a flatbed that ignores --pages 2", dict(NO_FEEDER, **ENDLESS), ["--pages", "2"], 2, False),
            ("a feeder", {}, [], 3, False)]
    for what, scanner, args, pages, one_page in rows:
        with tempfile.TemporaryDirectory(dir=folder) as work:
            outcome = scan(SMALL + args + ["--save-mode", "from-one", "--output", "p###.bmp"], work,
                           scanner=scanner)
            check(outcome.code == 0, "%s: %s" % (what, outcome))
            check(files_in(work) == numbered(pages), "%s wrote %s" % (what, files_in(work)))
            check(re.search(SUMMARY % (pages, pages, 0), outcome.out, re.M) is not None,
                  "%s: summary: %s" % (what, outcome.out))
            check((ONE_PAGE in outcome.out) == one_page,
                  "%s: the summary %s one page:\n%s" % (what, "does not say" if one_page else "says", outcome.out))


NOT_TAKEN = r"^pagorin-scan: the paper size did not take: asked for A4, the source reports NONE now$"


def case_settings_not_taken(folder):
    # A source that takes a paper size and keeps its own: one line says what
    # was asked and what it reports, the scan goes on at the source's size;
    # with --strict nothing is scanned and the exit code is 5. The resolution,
    # which it took, is not mentioned.
    keeps = {"PAGORIN_SCANNER_KEEPS_PAPER": "1"}
    args = ["--source", SOURCE, "--resolution", "75", "--paper", "A4", "--pages", "1", "--output", "p.bmp"]
    outcome = scan(args, folder, scanner=keeps)
    check(outcome.code == 0, "a paper size not taken: %s" % outcome)
    check(re.search(NOT_TAKEN, outcome.err, re.M) is not None, "no line for the paper size: %s" % outcome)
    check(len(outcome.err.strip().splitlines()) == 1, "more than the one line: %s" % outcome)
    if check(files_in(folder) == ["p.bmp"], "files: %s" % files_in(folder)):
        # The source's whole area, 8.5 x 14 inches at 75 dpi; A4 would be 620 x 876.
        check(bmp_size(os.path.join(folder, "p.bmp")) in ((637, 1050), (638, 1050)),
              "the page is %s x %s, not the source's own size" % bmp_size(os.path.join(folder, "p.bmp")))
        os.remove(os.path.join(folder, "p.bmp"))
    strict = scan(["--strict"] + args, folder, scanner=keeps)
    expect_failure(strict, 5, "(?m)" + NOT_TAKEN, "--strict with a paper size not taken")
    check(files_in(folder) == [], "--strict still wrote %s" % files_in(folder))
    # A source that keeps every value: no line, with or without --strict.
    kept = scan(["--strict"] + args, folder)
    check(kept.code == 0 and "did not take" not in kept.err, "values that took: %s" % kept)


def case_setup_refused(folder):
    # --setup on a source without a settings-only dialog, or one that refuses
    # it: said, exit 1, nothing scanned.
    rows = [("1", r"^pagorin-scan: the source '%s' has no settings dialog to show without scanning "
                  r"\(CAP_ENABLEDSUIONLY\)%s; leave --setup out"),
            ("2", r"^pagorin-scan: the source '%s' refused to show its settings dialog%s$")]
    for value, pattern in rows:
        scanner = {"PAGORIN_SCANNER_SETTINGS_DIALOG": value}
        outcome = scan(SMALL + ["--setup", "--output", "p###.bmp"], folder, scanner=scanner)
        expect_failure(outcome, 1, pattern % (re.escape(SOURCE), "; nothing was scanned"),
                       "--setup with dialog switch %s" % value)
        outcome = scan(["--source", SOURCE, "--setup", "--caps"], folder, scanner=scanner)
        expect_failure(outcome, 1, pattern % (re.escape(SOURCE), ""), "--setup --caps with dialog switch %s" % value)
        check(outcome.out == "", "--caps printed after a refused --setup: %s" % outcome)
    check(files_in(folder) == [], "files: %s" % files_in(folder))


# What the odd identity's strings become in the text output: each control
# character as \uXXXX; a byte that is no character as \xNN, or, in a code
# page that reads it as a C1 control, \u00NN.
ODD_MANUFACTURER = r"Pagorin\\u001B\[2J\\u0007"
ODD_VERSION = r"1\.0\\u0008\\(u0081|x81)\\(u009D|x9D)\\(u0090|x90) tail"


def raw_controls(text):
    return [hex(ord(c)) for c in text if ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) <= 0x9F]


def case_escaped_text(folder):
    odd = {"PAGORIN_SCANNER_ODD_TEXT": "1"}
    listed = scan(["--list"], folder, scanner=odd)
    check(listed.code == 0, "--list: %s" % listed)
    check(re.search(r"^%s( \[default\])? \(%s, %s\)$" % (re.escape(SOURCE), ODD_MANUFACTURER, ODD_VERSION),
                    listed.out, re.M) is not None, "--list does not escape the identity:\n%r" % listed.out)
    caps = scan(["--source", SOURCE, "--caps"], folder, scanner=odd)
    check(caps.code == 0, "--caps: %s" % caps)
    check(re.search(r"^Source: %s \(%s, %s\)$" % (re.escape(SOURCE), ODD_MANUFACTURER, ODD_VERSION),
                    caps.out, re.M) is not None, "--caps does not escape the identity:\n%r" % caps.out)
    for outcome, what in ((listed, "--list"), (caps, "--caps")):
        check(raw_controls(outcome.out) == [],
              "%s printed control characters raw: %s" % (what, raw_controls(outcome.out)))
        check("\ufffd" not in outcome.out, "%s printed bytes that are no UTF-8: %r" % (what, outcome.out))
    # The JSON output escapes its own way, C1 controls too, and still reads
    # back.
    as_json = scan(["--source", SOURCE, "--caps", "--json"], folder, scanner=odd)
    check(raw_controls(as_json.out) == [], "--caps --json printed control characters raw: %s"
          % raw_controls(as_json.out))
    document = json_document(as_json, "--caps --json")
    if document is not None:
        source = document.get("source", {})
        check(source.get("manufacturer") == "Pagorin\x1b[2J\x07", "--caps --json manufacturer: %r" % source)
        check(source.get("version", "").startswith("1.0\x08") and source.get("version", "").endswith(" tail"),
              "--caps --json version: %r" % source)


def case_skip_blank(folder):
    # Single-sided sheets scanned on both sides, each back empty in its own
    # way: only the fronts are kept, numbered without gaps, and the summary
    # counts the blank backs apart. Exit 0: skipping was asked for.
    blank_backs = {"PAGORIN_SCANNER_BLANK_BACKS": "8"}
    outcome = scan(SMALL + ["--duplex", "on", "--skip-blank", "--save-mode", "from-one", "--output",
                            "page###.jpg;back###.jpg"], folder, scanner=blank_backs)
    check(outcome.code == 0, "skip blank: %s" % outcome)
    check(saved_lines(outcome) == [("1", "page001.jpg", "1"), ("3", "page002.jpg", "1"), ("5", "page003.jpg", "1")],
          "saved lines: %s" % outcome.out)
    check(re.findall(r"^skipped image (\d+) as blank$", outcome.out, re.M) == ["2", "4", "6"],
          "skipped lines: %s" % outcome.out)
    check(re.search(r"^6 pages scanned, 3 saved, 3 blank skipped, 0 not saved in \d+\.\d s", outcome.out, re.M)
          is not None, "summary: %s" % outcome.out)
    check(outcome.err == "", "standard error: %s" % outcome.err)
    check(files_in(folder) == ["page001.jpg", "page002.jpg", "page003.jpg"], "files: %s" % files_in(folder))

    # One file: the skipped backs take no page of it.
    shutil.rmtree(folder)
    os.makedirs(folder)
    outcome = scan(SMALL + ["--duplex", "on", "--skip-blank=50", "--save-mode", "multipage", "--output",
                            "batch.pdf"], folder, scanner=blank_backs)
    check(outcome.code == 0, "skip blank into one PDF: %s" % outcome)
    info = subprocess.run(["pdfinfo", os.path.join(folder, "batch.pdf")], capture_output=True, text=True).stdout
    check(re.search(r"^Pages:\s+3$", info, re.M) is not None, "pdfinfo: %s" % info)

    # Without the option the same backs are saved, as ever; a level out of
    # range is refused before anything is scanned.
    shutil.rmtree(folder)
    os.makedirs(folder)
    outcome = scan(SMALL + ["--duplex", "on", "--save-mode", "from-one", "--output", "p###.jpg"], folder,
                   scanner=blank_backs)
    check(outcome.code == 0 and len(files_in(folder)) == 6, "without --skip-blank: %s" % outcome)
    check(re.search(SUMMARY % (6, 6, 0), outcome.out, re.M) is not None, "summary: %s" % outcome.out)
    for level in ("0", "101", "x"):
        outcome = scan(SMALL + ["--skip-blank=" + level, "--output", "q###.jpg"], folder)
        check(outcome.code == 2 and "--skip-blank" in outcome.err, "level %s: %s" % (level, outcome))


def read_pnm_bytes(data):
    fields = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    return fields.group(1).decode(), int(fields.group(2)), int(fields.group(3)), data[fields.end():]


def main():
    folder = os.path.join(FILES, "scan-command", CASE)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    result = globals()["case_" + CASE.replace("-", "_")](folder)
    for failure in failures:
        print("FAIL " + failure)
    if result == "skip" and not failures:
        return SKIPPED
    print("%s: %s" % (CASE, "failed" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
