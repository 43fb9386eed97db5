#!/usr/bin/env python3
"""The guide's C# sketch compiles, and says what include/pagorin.h says.

    check_csharp_sketch.py <guide> <include folder> <work folder> <x86 gcc> <x64 gcc>

The sketch is compiled as a library with Mono's C# compiler; what it
declares is read back from the assembly (csharp_declarations.cs, run with
Mono) and held against the header: each import's ordinal (PagorinA.def), its
calling convention, and the width and kind of its return value and of every
parameter on x64; each delegate against the header's callback type of its
name. The guide's table of the source handle's bytes is compiled into static
assertions against the header with each architecture's compiler.
"""
import os
import re
import shutil
import subprocess
import sys

GUIDE, INCLUDE, WORK, GCC_X86, GCC_X64 = sys.argv[1:6]
HERE = os.path.dirname(os.path.abspath(__file__))

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(command, what):
    done = subprocess.run(command, capture_output=True, text=True)
    check(done.returncode == 0, "%s failed:\n%s%s" % (what, done.stdout, done.stderr))
    return done.stdout if done.returncode == 0 else None


# --- the header ----------------------------------------------------------------

def c_kind(c_type):
    """What a C type is on x64: (kind, bytes), or the callback type's name."""
    c_type = " ".join(c_type.replace("const ", "").split())
    if "*" in c_type or c_type == "HWND":
        return ("pointer", 8)
    return {"void": ("void", 0), "TW_UINT16": ("unsigned", 2), "TW_UINT32": ("unsigned", 4),
            "TW_INT32": ("signed", 4), "int": ("signed", 4), "unsigned char": ("unsigned", 1),
            "ULONG_PTR": ("unsigned", 8)}.get(c_type, c_type)


def c_parameters(text):
    if text.strip() == "void":
        return []
    parameters = []
    for parameter in text.split(","):
        parameter = " ".join(parameter.split())
        if parameter == "...":
            parameters.append("...")
            continue
        # The type is all but the name; a '*' may stand against the name.
        name = re.search(r"(\**)(\w+)$", parameter)
        parameters.append(c_kind(parameter[:name.start(2)]))
    return parameters


def header():
    with open(os.path.join(INCLUDE, "pagorin.h")) as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    functions = {}
    for returned, convention, name, parameters in re.findall(
            r"PAGORIN_API\s+([\w\s\*]+?)\s*\b(WINAPI|__cdecl)\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        functions[name] = ("StdCall" if convention == "WINAPI" else "Cdecl", c_kind(returned),
                           c_parameters(parameters))
    callbacks = {}
    for returned, convention, name, parameters in re.findall(
            r"typedef\s+(\w+)\s*\(\s*(__cdecl|WINAPI)\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;", text):
        callbacks[name] = ("StdCall" if convention == "WINAPI" else "Cdecl", c_kind(returned),
                           c_parameters(parameters))
    with open(os.path.join(INCLUDE, "PagorinA.def")) as f:
        ordinals = {name: ordinal for name, ordinal in
                    re.findall(r"^\s+(\w+?)(?:@\d+)?\s+@(\d+)\s+NONAME", f.read(), re.M)}
    return functions, callbacks, ordinals


# --- the sketch ----------------------------------------------------------------

def cs_kind(cs_type):
    """What a C# parameter or return type is, marshalled, on x64."""
    if cs_type.endswith("&") or cs_type in ("IntPtr", "String:LPUTF8Str"):
        return ("pointer", 8)
    return {"Void": ("void", 0), "UInt16": ("unsigned", 2), "UInt32": ("unsigned", 4),
            "Int32": ("signed", 4), "Byte": ("unsigned", 1), "UIntPtr": ("unsigned", 8)}.get(cs_type, cs_type)


def sketch_declarations():
    with open(GUIDE, encoding="utf-8") as f:
        blocks = re.findall(r"^```csharp\n(.*?)^```", f.read(), re.S | re.M)
    if not check(len(blocks) == 1, "the guide holds %d C# blocks, not 1" % len(blocks)):
        return None
    os.makedirs(WORK, exist_ok=True)
    sketch = os.path.join(WORK, "Sketch.cs")
    with open(sketch, "w", encoding="utf-8") as f:
        f.write(blocks[0])
    library = os.path.join(WORK, "Sketch.dll")
    reader = os.path.join(WORK, "csharp_declarations.exe")
    if run(["mcs", "-nologo", "-warnaserror+", "-target:library", "-out:" + library, sketch],
           "compiling the guide's sketch") is None:
        return None
    if run(["mcs", "-nologo", "-out:" + reader, os.path.join(HERE, "csharp_declarations.cs")],
           "compiling the declarations reader") is None:
        return None
    return run(["mono", reader, library], "reading the sketch's declarations")


def same(c_signature, cs_returned, cs_parameters, what):
    convention, returned, parameters = c_signature
    check(cs_kind(cs_returned) == returned, "%s returns %s; the header: %s" % (what, cs_returned, returned))
    fixed = [p for p in parameters if p != "..."]
    variadic = len(fixed) != len(parameters)
    extra = cs_parameters[len(fixed):]
    check(len(cs_parameters) == len(fixed) or (variadic and all(p == "Int32" for p in extra) and len(extra) % 2 == 0),
          "%s takes %d parameters; the header: %s" % (what, len(cs_parameters), parameters))
    for index, (cs, c) in enumerate(zip(cs_parameters, fixed)):
        check(cs_kind(cs) == c, "%s parameter %d is %s; the header: %s" % (what, index + 1, cs, c))
        check(not cs.startswith("String") or cs == "String:LPUTF8Str",
              "%s parameter %d is a string not marshalled as UTF-8" % (what, index + 1))


def check_sketch(functions, callbacks, ordinals, declared):
    imports = 0
    for line in declared.splitlines():
        head, _, tail = line.partition(" | ") if " | " in line else line.partition(" |")
        words, cs_parameters = head.split(), tail.split()
        if words[0] == "import":
            imports += 1
            ordinal, convention, name, returned = words[1:5]
            if not check(name in functions, "the sketch imports %s, which the header lacks" % name):
                continue
            check(ordinals.get(name) == ordinal, "%s is imported at #%s; PagorinA.def gives @%s"
                  % (name, ordinal, ordinals.get(name)))
            check(convention == functions[name][0], "%s is imported %s; the header: %s"
                  % (name, convention, functions[name][0]))
            same(functions[name], returned, cs_parameters, name)
        elif words[0] == "delegate":
            name, convention, returned = words[1:4]
            if not check(name in callbacks, "the sketch's delegate %s is no callback type of the header" % name):
                continue
            check(convention == callbacks[name][0], "delegate %s is %s; the header: %s"
                  % (name, convention, callbacks[name][0]))
            same(callbacks[name], returned, cs_parameters, "delegate " + name)
    check(imports > 0, "the sketch imports nothing from PagorinA.dll")
    # A delegate passed where the header takes a callback is that callback.
    for line in declared.splitlines():
        if line.startswith("import "):
            for cs in line.partition(" | ")[2].split():
                check(cs_kind(cs) != cs or cs in callbacks, "%s: unknown type %s" % (line, cs))


# --- the handle's table ---------------------------------------------------------

def spans(text):
    """'157, 158' -> [(157, None), (158, None)]; '1-156' -> [(1, 156)];
    'slot + 2 to slot + 23' -> [(2, 23)]."""
    text = text.replace("slot + ", "").replace("slot +", "")
    found = []
    for item in text.split(","):
        item = item.strip()
        match = re.fullmatch(r"(\d+)(?:\s*(?:-|to)\s*(\d+))?", item)
        if not match:
            return None
        found.append((int(match.group(1)), int(match.group(2)) if match.group(2) else None))
    return found


def table_assertions():
    """Static assertions for each architecture from the guide's table."""
    with open(GUIDE, encoding="utf-8") as f:
        guide = f.read()
    start = guide.find("| Field | x86 bytes | x64 bytes |")
    if not check(start >= 0, "the guide has no table of the handle's bytes"):
        return None
    rows = []
    for line in guide[start:].splitlines()[2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip("|").split("|")])
    assertions = {"x86": [], "x64": []}
    for field, *columns in rows:
        if field.startswith("slot n"):
            count = re.search(r"n from 1 to (\d+)", field)
            size = re.search(r"\((\d+) bytes", field)
            for arch, column in zip(("x86", "x64"), columns):
                first = re.fullmatch(r"(\d+) \+ (\d+) \(n - 1\)", column)
                if not check(first and count and size, "the slot row cannot be read: %s" % field):
                    continue
                assertions[arch] += ["sizeof(CapSlot) == %s" % size.group(1),
                                     "offsetof(SourceHandle, autoFeed) == %s" % first.group(1),
                                     "sizeof(SourceHandle) == %s + %s * %s" % (first.group(1), first.group(2),
                                                                              count.group(1))]
            continue
        record = "CapSlot" if field.startswith("slot ") else "SourceHandle"
        names = re.findall(r"`([\w.]+)`", re.sub(r"\(.*?\)", "", field))
        for arch, column in zip(("x86", "x64"), columns):
            places = spans(column)
            if not check(places is not None and len(places) == len(names),
                         "the row of %s cannot be read: %s" % (field, column)):
                continue
            for name, (first, last) in zip(names, places):
                assertions[arch].append("offsetof(%s, %s) == %d" % (record, name, first))
                if last is not None:
                    assertions[arch].append("sizeof(((%s*)0)->%s) == %d" % (record, name, last - first + 1))
    return assertions


def check_table():
    assertions = table_assertions()
    if not assertions:
        return
    for arch, compiler in (("x86", GCC_X86), ("x64", GCC_X64)):
        check(len(assertions[arch]) >= 10, "%s: only %d assertions from the table" % (arch, len(assertions[arch])))
        source = os.path.join(WORK, "handle_table_%s.c" % arch)
        with open(source, "w") as f:
            f.write('#include "pagorin.h"\n')
            for assertion in assertions[arch]:
                f.write('_Static_assert(%s, "%s: %s");\n' % (assertion, arch, assertion.replace('"', "")))
        run([compiler, "-fsyntax-only", "-I", INCLUDE, source], "the guide's table on %s" % arch)


def main():
    missing = [tool for tool in ("mcs", "mono", GCC_X86, GCC_X64) if not shutil.which(tool)]
    if missing:
        print("FAIL not installed: %s (setup/packages.txt lists mono-mcs and the compilers)" % ", ".join(missing))
        return 1
    functions, callbacks, ordinals = header()
    check(len(functions) == 16 and len(callbacks) == 2,
          "read %d functions and %d callback types from the header" % (len(functions), len(callbacks)))
    declared = sketch_declarations()
    if declared is not None:
        check_sketch(functions, callbacks, ordinals, declared)
    check_table()
    for failure in failures:
        print("FAIL " + failure)
    print("the C# sketch: %s" % ("failed" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
