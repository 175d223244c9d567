#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes sure the named Debian packages are installed.
#
#   tests/need-packages.sh PACKAGE...
#
# A package whose tool is already on PATH counts as present, wherever the tool came from: ninja,
# g++, clang++, valgrind, strace, and cmake if it is 3.25 or later. For every other package,
# libraries and headers among them, and clang-format and clang-tidy, whose output differs from
# version to version, dpkg decides. Installs only what is missing, after one update of the
# package lists; a package of another architecture (libgtest-dev:i386) has that architecture
# added to dpkg first. As root it runs apt-get itself; as anyone else it installs nothing, prints
# the commands to run, and exits 1.
set -euo pipefail

# True when the tool that package provides is on PATH and recent enough.
tool_present() {
  case $1 in
    ninja-build) command -v ninja >/dev/null ;;
    g++ | valgrind | strace) command -v "$1" >/dev/null ;;
    clang) command -v clang++ >/dev/null ;;
    cmake)
      command -v cmake >/dev/null &&
        printf '3.25\n%s\n' "$(cmake --version | awk 'NR == 1 { print $3 }')" | sort -V -C
      ;;
    *) return 1 ;;
  esac
}

missing=()
for package in "$@"; do
  if tool_present "$package"; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The foreign architectures the missing packages need that dpkg does not know yet.
foreign=()
for package in "${missing[@]}"; do
  case $package in
    *:*)
      arch=${package##*:}
      if [ "$arch" != "$(dpkg --print-architecture)" ] &&
        ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
        [[ " ${foreign[*]} " != *" $arch "* ]]; then
        foreign+=("$arch")
      fi
      ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages; install them with:" >&2
  for arch in "${foreign[@]}"; do
    echo "  sudo dpkg --add-architecture $arch" >&2
  done
  [ ${#foreign[@]} -eq 0 ] || echo "  sudo apt-get update" >&2
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
for arch in "${foreign[@]}"; do
  dpkg --add-architecture "$arch"
done
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
