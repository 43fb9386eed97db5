#!/usr/bin/env python3
"""What the kit's binaries hold, read from their link maps.

The linker's map of a binary names every archive member it took and every
object it loaded. Everything that is not the project's own (the build's
objects and import libraries) must belong to a component of
kit/third_party.txt, whose notices the kit carries.

  third_party.py list  --rules R --kit K --own DIR --out FILE [--version C=V ...] BINARY=MAP ...
  third_party.py check --rules R --kit K --own DIR BINARY=MAP ...

BINARY is the binary's path in the kit (x86/bin/PagorinA.dll). `list` writes
the list of what is in which binary; `check` fails, naming them, when a
linked archive or object belongs to no component or when a component's
notice folder is missing or empty in the kit.
"""
import argparse
import fnmatch
import os
import re
import sys

IMPORT = "@import"


def read_rules(path):
    rules = []
    with open(path, encoding="utf-8") as rules_file:
        for line in rules_file:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            component, folder, patterns = (part.strip() for part in line.split("|"))
            rules.append((component, folder, tuple(patterns.split())))
    return rules


def is_own(path, own_dirs):
    if "/CMakeFiles/" in path:
        return True
    real = os.path.realpath(path)
    return any(real == own or real.startswith(own + os.sep) for own in own_dirs)


def is_import_stub(archive, member):
    """dlltool's members of an import library: <stem>h.o, <stem>t.o, <stem>s00042.o."""
    stem = re.escape(os.path.basename(archive)[: -len(".a")])
    return re.fullmatch(stem + r"(h|t|s\d+)\.o", member) is not None


def linked_inputs(map_path, own_dirs):
    """{input file name: import stubs only?} of what the map says was linked, not ours.
    The linker ran in the build folder above the maps folder, and names what
    lies inside that folder relative to it (the codec libraries of a build
    that the set-up made)."""
    base = os.path.dirname(os.path.dirname(os.path.abspath(map_path)))

    def absolute(path):
        return path if os.path.isabs(path) else os.path.normpath(os.path.join(base, path))

    members = {}
    objects = set()
    section = "archives"
    with open(map_path, encoding="utf-8", errors="replace") as map_file:
        for line in map_file:
            if line.startswith("Discarded input sections") or line.startswith("Memory Configuration"):
                section = "other"
            elif line.startswith("Linker script and memory map"):
                section = "loads"
            elif section == "archives":
                match = re.match(r"(\S+?\.a)\(([^)]+)\)", line)
                if match and not is_own(absolute(match.group(1)), own_dirs):
                    members.setdefault(os.path.realpath(absolute(match.group(1))), set()).add(match.group(2))
            elif section == "loads" and line.startswith("LOAD "):
                path = absolute(line[len("LOAD ") :].strip())
                if path.endswith(".o") and not is_own(path, own_dirs):
                    objects.add(os.path.realpath(path))
    inputs = {}
    for archive, names in members.items():
        inputs[os.path.basename(archive)] = all(is_import_stub(archive, name) for name in names)
    for path in objects:
        inputs[os.path.basename(path)] = False
    return inputs


def component_of(name, stubs_only, rules):
    for rule in rules:
        if any(pattern != IMPORT and fnmatch.fnmatchcase(name, pattern) for pattern in rule[2]):
            return rule
    if stubs_only:
        for rule in rules:
            if IMPORT in rule[2]:
                return rule
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["list", "check"])
    parser.add_argument("--rules", required=True)
    parser.add_argument("--kit", required=True)
    parser.add_argument("--own", action="append", default=[])
    parser.add_argument("--out")
    parser.add_argument("--title", default="")
    parser.add_argument("--version", action="append", default=[])
    parser.add_argument("binaries", nargs="+")
    arguments = parser.parse_args()

    rules = read_rules(arguments.rules)
    own_dirs = [os.path.realpath(own) for own in arguments.own]
    versions = dict(entry.split("=", 1) for entry in arguments.version)
    problems = []
    listing = []
    for entry in arguments.binaries:
        binary, map_path = entry.split("=", 1)
        if not os.path.isfile(map_path):
            problems.append(f"{binary}: no link map at {map_path}")
            continue
        components = {}
        for name, stubs_only in sorted(linked_inputs(map_path, own_dirs).items()):
            rule = component_of(name, stubs_only, rules)
            if rule is None:
                problems.append(f"{binary}: {name} is linked in and belongs to no component of "
                                f"{arguments.rules}, so no notice covers it")
                continue
            components.setdefault(rule, []).append(name)
        listing.append((binary, components))
        for component, folder, _ in components:
            notices = os.path.join(arguments.kit, "notices", folder)
            if not os.path.isdir(notices) or not any(
                    os.path.getsize(os.path.join(notices, name)) > 0 for name in os.listdir(notices)):
                problems.append(f"{binary}: {component} is linked in and the kit has no notice "
                                f"in notices/{folder}")

    if arguments.mode == "list":
        with open(arguments.out, "w", encoding="utf-8", newline="\r\n") as out:
            out.write(f"{arguments.title}\n\n" if arguments.title else "")
            for binary, components in listing:
                out.write(f"{binary}\n  the project's own code (LICENSE)\n")
                for (component, folder, _), names in sorted(components.items()):
                    version = f" {versions[component]}" if component in versions else ""
                    out.write(f"  {component}{version} (notices/{folder}): {' '.join(names)}\n")
                out.write("\n")
    for problem in problems:
        print(problem, file=sys.stderr)
    if arguments.mode == "check" and not problems:
        for binary, components in listing:
            print(f"{binary}: {', '.join(sorted(rule[0] for rule in components))}")
    return 1 if problems and arguments.mode == "check" else 0


if __name__ == "__main__":
    sys.exit(main())
