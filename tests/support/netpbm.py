"""What the read-back scripts share: running Debian's tools and reading the
netpbm pictures they write (tests/imvara/read_back.py,
tests/endtoend/read_back.py)."""
import subprocess


def run(*args, cwd=None, binary=False):
    """A tool's standard output; a RuntimeError with its message when it fails."""
    result = subprocess.run(args, capture_output=True, cwd=cwd, check=False)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(args), result.stderr.decode(errors="replace")[:400]))
    return result.stdout if binary else result.stdout.decode(errors="replace")


def read_pnm(data):
    """A netpbm picture's bytes (P4, P5 or P6, at most 8 bits a sample) as
    (width, height, RGB bytes, top row first)."""
    magic = data[:2]
    fields, pos = [], 2
    wanted = 2 if magic == b"P4" else 3
    while len(fields) < wanted:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    width, height = fields[0], fields[1]
    body = data[pos:]
    if magic in (b"P5", b"P6") and not 0 < fields[2] <= 255:
        raise RuntimeError("unexpected sample range %d" % fields[2])
    if magic == b"P6":
        samples = body[:width * height * 3]
        maxval = fields[2]
        return width, height, samples if maxval == 255 else bytes(v * 255 // maxval for v in samples)
    if magic == b"P5":
        maxval = fields[2]
        gray = body[:width * height]
        if maxval != 255:
            gray = bytes(v * 255 // maxval for v in gray)
        out = bytearray(len(gray) * 3)
        out[0::3] = gray
        out[1::3] = gray
        out[2::3] = gray
        return width, height, bytes(out)
    if magic == b"P4":
        stride = (width + 7) // 8
        out = bytearray(width * height * 3)
        for y in range(height):
            row = body[y * stride:(y + 1) * stride]
            bits = int.from_bytes(row, "big") >> (stride * 8 - width)
            line = bytearray(width)
            for x in range(width):
                if not (bits >> (width - 1 - x)) & 1:
                    line[x] = 255
            out[y * width * 3:(y + 1) * width * 3:3] = line
            out[y * width * 3 + 1:(y + 1) * width * 3:3] = line
            out[y * width * 3 + 2:(y + 1) * width * 3:3] = line
        return width, height, bytes(out)
    raise RuntimeError("unexpected picture type %r" % magic)


def read_pnm_file(path):
    with open(path, "rb") as f:
        return read_pnm(f.read())
