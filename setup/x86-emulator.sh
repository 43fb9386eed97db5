#!/bin/bash
# Makes 32-bit (i386) programs run on a machine whose kernel cannot execute
# them. Some machines of this kind run under a hypervisor that executes 64-bit
# user code only: every i386 ELF fails there with "Exec format error", so
# Debian's 32-bit Wine cannot start and the x86 library could not be tested.
# A user-mode emulator runs them again: qemu-i386 from Debian's
# bookworm-backports suite (qemu 10, a static binary), registered with the
# kernel's binfmt_misc for i386 ELF executables. Bookworm's own qemu (7.2) is
# no use here: Wine's start takes it a minute.
#
#   setup/x86-emulator.sh ensure   nothing where i386 programs run already;
#                                  otherwise install and register the emulator
#                                  (once: a registration made earlier is reused)
#   setup/x86-emulator.sh status   says how 32-bit programs run here
#   setup/x86-emulator.sh emulated succeeds when 32-bit programs run through
#                                  the emulator (benchmarks say so)
#   setup/x86-emulator.sh remove   undoes the registration (the package and the
#                                  backports entry stay; see the README)
#
# The registration is machine-wide and lasts until the machine restarts.
set -euo pipefail

binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386
emulator=/usr/bin/qemu-i386
backports_list=/etc/apt/sources.list.d/pagorin-backports.sources
# The kernel's standard match for i386 ELF executables (ET_EXEC and ET_DYN);
# the kernel itself reads the \x escapes. Flag F opens the emulator now, so
# the entry works in every mount namespace and chroot.
registration=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$emulator"':F'

# Any small i386 ELF of the machine will do; Wine's 32-bit loader is the one
# that matters.
probe=/usr/lib/wine/wine

runs_x86() { "$probe" --version >/dev/null 2>&1; }

registered() { [[ -f "$entry" ]] && grep -qx enabled "$entry" && grep -qx "interpreter $emulator" "$entry"; }

codename() { . /etc/os-release && echo "${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"; }

# The backports entry is derived from the machine's own entry for its release,
# so it names the same archive as the rest of its packages.
write_backports_entry() {
  local release
  release=$(codename)
  [[ -f "$backports_list" ]] && return 0
  local deb822=/etc/apt/sources.list.d/debian.sources
  if [[ -f "$deb822" ]]; then
    # The first stanza whose types include deb and whose suites name the
    # release itself, with its suite replaced.
    awk -v release="$release" '
      function flush() {
        if (!done && stanza ~ "\nTypes:([^\n]*[ \t])?deb([ \t\n]|$)" &&
            stanza ~ ("\nSuites:([^\n]*[ \t])?" release "([ \t\n]|$)")) {
          n = split(stanza, lines, "\n")
          for (i = 1; i <= n; i++) {
            if (lines[i] ~ /^Types:/) print "Types: deb"
            else if (lines[i] ~ /^Suites:/) print "Suites: " release "-backports"
            else if (lines[i] != "" && lines[i] !~ /^#/) print lines[i]
          }
          done = 1
        }
        stanza = ""
      }
      /^[ \t]*$/ { flush(); next }
      { stanza = stanza "\n" $0 }
      END { flush(); if (!done) exit 1 }
    ' "$deb822" > "$backports_list.new" || {
      rm -f "$backports_list.new"
      echo "x86-emulator: no entry for $release in $deb822 to derive backports from" >&2
      return 1
    }
  else
    # One-line entries: "deb [options] URI release components".
    grep -hE "^deb[[:space:]].*[[:space:]]$release[[:space:]]" /etc/apt/sources.list 2>/dev/null |
      head -n 1 | sed -E "s/[[:space:]]$release[[:space:]]/ $release-backports /" > "$backports_list.new"
    [[ -s "$backports_list.new" ]] || {
      rm -f "$backports_list.new"
      echo "x86-emulator: no entry for $release in /etc/apt/sources.list to derive backports from" >&2
      return 1
    }
    # A one-line entry goes in a .list file.
    backports_list=${backports_list%.sources}.list
  fi
  mv "$backports_list.new" "$backports_list"
}

install_emulator() {
  # Installed from backports but not new enough would still be too slow.
  if [[ -x "$emulator" ]] && "$emulator" --version | grep -qE 'version ([89]|[1-9][0-9])\.'; then
    return 0
  fi
  write_backports_entry
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -t "$(codename)-backports" qemu-user
}

register() {
  if ! mountpoint -q "$binfmt"; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  # An entry of the same name with another emulator (bookworm's own, say) gives
  # way to this one.
  if [[ -f "$entry" ]] && ! registered; then
    echo -1 > "$entry"
  fi
  [[ -f "$entry" ]] || printf '%s' "$registration" > "$binfmt/register"
}

case "${1:-}" in
  ensure)
    runs_x86 && exit 0
    echo "This machine cannot execute 32-bit programs: running them through qemu-i386 from $(codename)-backports."
    install_emulator
    registered || register
    runs_x86 || { echo "x86-emulator: 32-bit programs still do not run ($probe)" >&2; exit 1; }
    ;;
  status)
    if registered; then
      echo "32-bit programs run through $($emulator --version | head -n 1) ($entry)"
    elif runs_x86; then
      echo "32-bit programs run natively"
    else
      echo "32-bit programs do not run here: setup/x86-emulator.sh ensure makes them run"
    fi
    ;;
  emulated)
    registered
    ;;
  remove)
    [[ -f "$entry" ]] && echo -1 > "$entry"
    echo "The qemu-i386 registration is removed."
    ;;
  *)
    echo "usage: $0 ensure|status|remove" >&2
    exit 2
    ;;
esac
