#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One check of the Debian package that the package preset built: what a release must be.
#
#   tests/package/check.sh CHECK SOURCE_DIR BUILD_DIR
#
# Each CHECK is a ctest entry of its own (package.CHECK, see CMakeLists.txt beside this file). It
# exits 0 when the package passes, 1 with a line that says what is wrong when it does not, and 77
# (skipped) with the reason when it cannot be judged here, as when the source is not a git
# checkout or the tool it runs is not installed. The checks that build the package again use only
# configure and build, never the package workflow, whose tests these are.
set -euo pipefail
check=$1
source_dir=$2
build_dir=$3
cd "$source_dir"

fail() {
  echo "$*"
  exit 1
}
skip() {
  echo "skipped: $*"
  exit 77
}

debs=("$build_dir"/quorvane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $build_dir, found: ${debs[*]}"
deb=${debs[0]}
deb_name=$(basename "$deb")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Skips the check when tool $1 is not installed, naming the Debian package $2 that has it: building
# the package needs only dpkg-dev and file, and a check that cannot run does not judge it.
need_tool() {
  command -v "$1" >/dev/null || skip "$1 is not installed; it comes with the Debian package $2"
}

# Builds the package preset in the source tree $1, quietly, with the environment as given.
build_package_in() {
  (cd "$1" && cmake --preset package >/dev/null && cmake --build --preset package >/dev/null)
}

# True when the source is the top of a git work tree of its own, not a folder inside another.
is_git_checkout() {
  [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(realpath "$source_dir")" ]
}

need_git_checkout() {
  is_git_checkout ||
    skip "the source is not a git checkout of its own, so there is no commit to build again"
}

case $check in
  reproducible-from-tarball)
    # The commit's tarball, unpacked inside an unrelated repository whose one commit has another
    # time, at another path and under another umask, must give the same bytes.
    need_git_checkout
    git init -q "$work/unrelated"
    git -C "$work/unrelated" -c user.name=ci -c user.email=ci@quorvane.invalid \
      commit -q --allow-empty -m unrelated --date=@978307200
    mkdir "$work/unrelated/tarball"
    git archive HEAD | tar -x -C "$work/unrelated/tarball"
    (umask 077 && build_package_in "$work/unrelated/tarball")
    cmp "$deb" "$work/unrelated/tarball/build/package/$deb_name" ||
      fail "the package from a tarball differs from the package built here"
    echo "reproducible: $(sha256sum "$deb" | cut -c1-64), here and from a tarball"
    ;;
  source-date-epoch)
    need_git_checkout
    git clone -q . "$work/clone"
    SOURCE_DATE_EPOCH=1700000000 build_package_in "$work/clone"
    dates=$(TZ=UTC dpkg-deb -c "$work/clone/build/package/$deb_name" | awk '{ print $4 " " $5 }' | sort -u)
    [ "$dates" = "2023-11-14 22:13" ] ||
      fail "with SOURCE_DATE_EPOCH=1700000000 the members are dated: $dates"
    echo "SOURCE_DATE_EPOCH sets the members' time"
    ;;
  changelog-date)
    # A tree that is neither a work tree's top nor filled in by git archive falls back to the
    # newest changelog entry's date.
    mkdir "$work/tree"
    if is_git_checkout; then
      git archive HEAD | tar -x -C "$work/tree"
    else
      tar -c --exclude=./build . | tar -x -C "$work/tree"
    fi
    echo '$Format:%ct$' >"$work/tree/cmake/commit-time"
    changelog_time=$(dpkg-parsechangelog -l doc/changelog -STimestamp)
    configured=$(cd "$work/tree" && cmake --preset package)
    grep -qF "members dated $changelog_time" <<<"$configured" ||
      fail "without a commit time, the members are not dated by the changelog ($changelog_time)"
    echo "without a commit time, the changelog's date ($changelog_time) is used"
    ;;
  plain-install)
    # The lintian overrides belong to the package alone, not to a plain install.
    cmake --install "$build_dir" --prefix "$work/plain" >/dev/null
    [ ! -e "$work/plain/share/lintian" ] || fail "a plain cmake --install installs the lintian overrides"
    echo "a plain install leaves the package's own files out"
    ;;
  version)
    # The version names the Debian release it was built for.
    version=$(dpkg-deb -f "$deb" Version)
    os_id=$(. /etc/os-release && echo "${ID:-}")
    os_version_id=$(. /etc/os-release && echo "${VERSION_ID:-}")
    if [ "$os_id" = debian ] && [ -n "$os_version_id" ] && [ "${version%+deb"$os_version_id"}" = "$version" ]; then
      fail "the package's version $version does not name Debian $os_version_id"
    fi
    echo "Version: $version"
    ;;
  hardening-flags)
    # Debian 13's hardening=+all: stack clash protection everywhere, and CET on x86, whose
    # landing pad opens every function.
    grep -q -- '-fstack-clash-protection' "$build_dir/compile_commands.json" ||
      fail "the package is built without -fstack-clash-protection"
    case $(uname -m) in
      x86_64) pad=endbr64 ;;
      i?86) pad=endbr32 ;;
      *) pad= ;;
    esac
    if [ -n "$pad" ]; then
      objdump --disassemble=main "$build_dir/quorvane" | grep -A1 '<main>:' | grep -q "$pad" ||
        fail "main does not start with $pad: built without -fcf-protection"
      echo "main starts with $pad"
    fi
    ;;
  lintian)
    need_tool lintian lintian
    lintian -IEL +pedantic --fail-on error,warning "$deb"
    echo "lintian finds nothing"
    ;;
  hardening-check)
    need_tool hardening-check devscripts
    # hardening-check exits non-zero for what it cannot find here: FORTIFY, since no call has a
    # size known at build time (see doc/lintian-overrides), and control flow integrity, since
    # glibc's start files lack the IBT property and the linker then leaves it off the program.
    # The four features below are what must be there.
    hardening=$(hardening-check "$build_dir/unpacked/usr/bin/quorvane" 2>&1 || true)
    echo "$hardening"
    for feature in "Position Independent Executable: yes" "Stack protected: yes" \
      "Read-only relocations: yes" "Immediate binding: yes"; do
      grep -qF "$feature" <<<"$hardening" || fail "not hardened: wants $feature"
    done
    ;;
  contents)
    contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
    for path in ./usr/bin/quorvane ./usr/share/man/man1/quorvane.1.gz \
      ./usr/share/doc/quorvane/changelog.gz ./usr/share/doc/quorvane/copyright; do
      grep -qx "$path" <<<"$contents" || fail "$deb_name lacks $path"
    done
    depends=$(dpkg-deb -f "$deb" Depends)
    [ -n "$depends" ] || fail "$deb_name has no Depends"
    echo "Depends: $depends"
    ;;
  manual-page)
    need_tool man man-db
    warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$build_dir/unpacked/usr/share/man/man1/quorvane.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$warnings"
    echo "the manual page formats without a warning"
    ;;
  unpack)
    # The fixture of the entries that read the installed files: the package as dpkg unpacks it.
    rm -rf "$build_dir/unpacked"
    dpkg-deb -x "$deb" "$build_dir/unpacked"
    echo "unpacked into $build_dir/unpacked"
    ;;
  *)
    fail "no such check: $check"
    ;;
esac
