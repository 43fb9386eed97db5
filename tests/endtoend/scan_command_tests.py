#!/usr/bin/env python3
"""pagorin-scan as a person runs it: under Wine, through Wine's own Source
Manager (PAGORIN_TWAIN=b) and the virtual scanner, each case in a fresh
folder. Exit codes, messages and the files written are checked; the files
are read with Debian's own tools (pdfinfo, pdfimages, djpeg).

    scan_command_tests.py <build folder> <program folder> <files folder> <case>

The build folder holds wine-run; the program folder (bin/x86 or bin/x64)
pagorin-scan.exe and the dialog hand.
"""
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


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


class Outcome:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __str__(self):
        return "exit %s\n--- stdout\n%s--- stderr\n%s" % (self.code, self.out, self.err)


def start(args, folder, twain="b"):
    """Starts pagorin-scan; its output goes to files, so that no process Wine
    starts on the side can hold a pipe open."""
    env = dict(os.environ, PAGORIN_TWAIN=twain)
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


def scan(args, folder, twain="b"):
    return finish(start(args, folder, twain))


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

# What the issue asks the command to offer.
REQUIRED_OPTIONS = ["--list", "--source", "--setup", "--caps", "--pixel-type", "--resolution", "--duplex",
                    "--paper", "--brightness", "--contrast", "--threshold", "--feeder", "--output", "--save-mode",
                    "--format", "--quality", "--help"]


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
    for code in range(0, 8):
        check(re.search(r"\b%d\b" % code, text[text.find("Exit codes"):]) is not None,
              "--help does not explain exit code %d" % code)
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
    # Refused by the library against the snapshot, and by the scanner itself;
    # the condition code is printed either way.
    rows = [(["--resolution", "250"], r"refused the horizontal resolution \(condition code 1\)"),
            (["--brightness", "15"], r"refused the brightness \(condition code 1\)"),
            (["--feeder", "off"], r"refused the feeder setting \(condition code 10\)")]
    for args, pattern in rows:
        expect_failure(scan(["--source", SOURCE] + args + ["--output", "page###.bmp"], folder), 5, pattern,
                       " ".join(args))
    check(files_in(folder) == [], "a refused value still wrote %s" % files_in(folder))


def case_unwritable_folder(folder):
    expect_failure(scan(SMALL + ["--output", "missing\\page###.bmp"], folder), 6,
                   r"cannot write into the folder of 'missing\\page###.bmp'", "a missing folder")
    with open(os.path.join(folder, "plain-file"), "w") as f:
        f.write("not a folder")
    expect_failure(scan(SMALL + ["--output", "plain-file\\page###.bmp"], folder), 6,
                   r"cannot write into the folder", "a file in place of the folder")
    check(files_in(folder) == ["plain-file"], "files appeared: %s" % files_in(folder))


def case_no_source_manager(folder):
    # The project's Source Manager double answers failure to whatever a test
    # has not scripted, MSG_OPENDSM included.
    expect_failure(scan(["--list"], folder, twain="n"), 3, r"no TWAIN Source Manager", "no Source Manager")


def case_usage(folder):
    for args in (["--quality", "0"], ["--duplex", "maybe"], ["--resolution"], ["--save-mode", "sideways"]):
        outcome = scan(args, folder)
        check(outcome.code == 2 and "see --help" in outcome.err, "%s: %s" % (" ".join(args), outcome))


def case_no_pages_cancelled(folder):
    outcome = with_hand(SMALL + ["--show-ui", "on", "--output", "page###.bmp"], folder, "cancel")
    expect_failure(outcome, 7, r"the scan brought no page", "the dialog cancelled")
    check(re.search(r"^0 images transferred, 0 saved$", outcome.out, re.M) is not None, "no summary: %s" % outcome)
    check(files_in(folder) == [], "files appeared: %s" % files_in(folder))


def case_no_pages_empty_feeder(folder):
    outcome = with_hand(SMALL + ["--setup", "--output", "page###.bmp"], folder, "empty-feeder")
    expect_failure(outcome, 7, r"the scan brought no page", "an empty feeder")
    check(files_in(folder) == [], "files appeared: %s" % files_in(folder))


def saved_lines(outcome):
    return re.findall(r"^saved image (\d+) as (.+) \(page (\d+) of the file\)$", outcome.out, re.M)


def case_duplex_pdf(folder):
    outcome = scan(SMALL + ["--duplex", "on", "--save-mode", "multipage", "--format", "pdf", "--output",
                            "batch.pdf"], folder)
    check(outcome.code == 0, "duplex PDF: %s" % outcome)
    saved = saved_lines(outcome)
    check(saved == [(str(n), "batch.pdf", str(n)) for n in range(1, 7)], "saved lines: %s" % outcome.out)
    check(re.search(r"^6 images transferred, 6 saved$", outcome.out, re.M) is not None, "summary: %s" % outcome.out)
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


def read_pnm_bytes(data):
    fields = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    return fields.group(1).decode(), int(fields.group(2)), int(fields.group(3)), data[fields.end():]


def main():
    folder = os.path.join(FILES, "scan-command", CASE)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    globals()["case_" + CASE.replace("-", "_")](folder)
    for failure in failures:
        print("FAIL " + failure)
    print("%s: %s" % (CASE, "failed" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
