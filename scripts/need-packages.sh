#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes sure the named Debian packages are installed.
#
#   scripts/need-packages.sh tests|i386|package|ci|cross-ARCH|PACKAGE...
#
# Five names stand for groups, whose lists live here alone. tests: what scripts/run-all.sh needs
# for every test suite but the 32-bit one. i386: what the 32-bit x86 tree (ci-i386) needs on
# x86_64, and nothing elsewhere. package: what building the Debian package needs. ci: all of
# those, and what the later steps of .ci/run need, so that CI installs everything in one apt-get
# run and a fresh machine updates its package lists once. cross-ARCH: what scripts/cross.sh needs
# to build and run the tests for the Debian architecture ARCH.
#
# A package whose tool is already on PATH counts as present, wherever the tool came from: ninja,
# g++, clang++, valgrind, strace, and cmake if it is 3.25 or later. For every other package,
# libraries and headers among them, and clang-format and clang-tidy, whose output differs from
# version to version, dpkg decides. Installs only what is missing, after one update of the
# package lists; a package of another architecture (libgtest-dev:i386) has that architecture
# added to dpkg first. As root it runs apt-get itself; as anyone else it installs nothing, prints
# the commands to run, and exits 1.
set -euo pipefail
llvm=$(<"$(dirname "$0")/llvm-version")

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

# The compilers and build tools; GoogleTest; clang's sanitizer and libFuzzer runtimes; the
# checkers that some tests run the program under; and gcovr, for the coverage report.
tests_group=(cmake ninja-build g++ clang libclang-rt-dev libgtest-dev valgrind strace gcovr)
# On x86_64, the 32-bit x86 build: the multilib compilers, GoogleTest for i386, and the C
# library's debugging symbols that valgrind needs for 32-bit programs.
i386_group=()
if [ "$(uname -m)" = x86_64 ]; then
  i386_group=(g++-multilib libgtest-dev:i386 libc6-dbg:i386)
fi
# The package: dpkg-shlibdeps and file(1) for its dependencies, and distro-info-data, whose list
# of Debian's releases numbers the coming one on testing and unstable.
package_group=(dpkg-dev file distro-info-data)
# Beyond the tests and the package: the benchmark library, the formatter and the linter, man to
# check the manual page, and lintian and hardening-check for the package. The formatter and the
# linter are pinned to one LLVM version, scripts/llvm-version's, which Debian 12 and 13 both
# ship, so that every suite gives the same verdict on the same code.
ci_group=("${tests_group[@]}" "${i386_group[@]}" "${package_group[@]}" libbenchmark-dev
  "clang-format-$llvm" "clang-tidy-$llvm" man-db groff-base lintian devscripts)

wanted=()
for name in "$@"; do
  case $name in
    tests) wanted+=("${tests_group[@]}") ;;
    i386) wanted+=("${i386_group[@]}") ;;
    package) wanted+=("${package_group[@]}") ;;
    cross-*)
      # The cross compiler, GoogleTest for the architecture, and the emulator that runs its tests.
      arch=${name#cross-}
      triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null) ||
        { echo "no Debian architecture $arch" >&2; exit 2; }
      wanted+=(cmake ninja-build g++ "g++-$triplet" "libgtest-dev:$arch" qemu-user-static python3)
      ;;
    ci) wanted+=("${ci_group[@]}") ;;
    *) wanted+=("$name") ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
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
