#!/usr/bin/env python3
"""Checks that the kit's binaries ship stripped with their symbols beside them.

  check_symbols.py <kit> <arch folder> <source dir>

For every DLL and program below <kit>/<arch>/bin: no debug section is left
in it; a .gnu_debuglink section names a file in the matching symbols folder
(<arch>/symbols, <arch>/symbols/x86) whose CRC is the one the link holds;
and for a DLL, addr2line given that symbols file turns the address of each
export into a line of a source file of this project, as it would a crash
address from a user. Prints each binary's size and its symbols file's.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib


def triple_of(path):
    with open(path, "rb") as binary:
        header = binary.read(4096)
    pe_offset = struct.unpack_from("<I", header, 0x3C)[0]
    machine = struct.unpack_from("<H", header, pe_offset + 4)[0]
    return {0x14C: "i686-w64-mingw32", 0x8664: "x86_64-w64-mingw32"}[machine]


def tool(triple, name, *arguments):
    return subprocess.run([f"{triple}-{name}", *arguments], check=True, capture_output=True,
                          text=True).stdout


def in_sources(line, source_dir):
    """Whether addr2line's "file:line" names a line of a file of the source tree.

    The compilation folder in the debug information may be another checkout's
    (the compiler cache shares objects between them), so the file is matched
    by its path below the top of the tree.
    """
    match = re.fullmatch(r"(.+):(\d+)(?: \(discriminator \d+\))?", line.strip())
    if not match or int(match.group(2)) == 0:
        return False
    parts = os.path.normpath(match.group(1)).split(os.sep)
    return any(os.path.isfile(os.path.join(source_dir, *parts[start:]))
               for start in range(len(parts) - 1) if parts[start] not in ("", ".."))


def check(binary, symbols_dir, source_dir):
    problems = []
    triple = triple_of(binary)
    sections = re.findall(r"^\s*\d+\s+(\S+)", tool(triple, "objdump", "-h", binary), re.M)
    debug = [name for name in sections if name.startswith(".debug")]
    if debug:
        problems.append(f"{binary} still holds {', '.join(debug)}")
    if ".gnu_debuglink" not in sections:
        return problems + [f"{binary} has no debug link"]
    with tempfile.TemporaryDirectory() as scratch:
        link_path = os.path.join(scratch, "link")
        tool(triple, "objcopy", "--dump-section", f".gnu_debuglink={link_path}", binary,
             os.path.join(scratch, "copy"))
        with open(link_path, "rb") as link_file:
            link = link_file.read()
    name = link[: link.index(b"\0")].decode()
    crc = struct.unpack_from("<I", link, (len(name) + 4) & ~3)[0]
    symbols = os.path.join(symbols_dir, name)
    if not os.path.isfile(symbols):
        return problems + [f"{binary} links to {name}, which is not in {symbols_dir}"]
    with open(symbols, "rb") as symbols_file:
        if zlib.crc32(symbols_file.read()) != crc:
            problems.append(f"{symbols} is not the file {binary} links to (its CRC differs)")
    print(f"{binary}: {os.path.getsize(binary)} bytes, {symbols}: {os.path.getsize(symbols)} bytes")
    if binary.lower().endswith(".dll"):
        headers = tool(triple, "objdump", "-p", binary)
        image_base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", headers, re.M).group(1), 16)
        exports = [int(rva, 16) for rva in re.findall(r"\+base\[\s*\d+\]\s+([0-9a-fA-F]+) Export RVA", headers)]
        if not exports:
            problems.append(f"{binary} exports nothing")
        lines = tool(triple, "addr2line", "-e", symbols,
                     *(hex(image_base + rva) for rva in exports)).split("\n")
        for rva, line in zip(exports, lines):
            if not in_sources(line, source_dir):
                problems.append(f"{binary}: the export at {hex(image_base + rva)} resolves to "
                                f"'{line}', not to a line of this project's sources")
        if not problems:
            print(f"  {len(exports)} exports resolved, the first to {lines[0]}")
    return problems


def main():
    kit, folder, source_dir = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3])
    bin_dir = os.path.join(kit, folder, "bin")
    problems = []
    binaries = 0
    for directory, _, names in sorted(os.walk(bin_dir)):
        for name in sorted(names):
            if not name.lower().endswith((".dll", ".exe")):
                continue
            binaries += 1
            relative = os.path.relpath(directory, bin_dir)
            symbols_dir = os.path.normpath(os.path.join(kit, folder, "symbols", relative))
            problems += check(os.path.join(directory, name), symbols_dir, source_dir)
    if binaries == 0:
        problems.append(f"no binaries in {bin_dir}")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
