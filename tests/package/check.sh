#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One check of the Debian package that the package preset built: what a release must be.
#
#   tests/package/check.sh CHECK SOURCE_DIR BUILD_DIR DEB_FILE
#
# DEB_FILE is the file name of the package that BUILD_DIR's deb target builds, as CMake names it:
# the checks read that package, whatever else lies beside it.
#
# Each CHECK is a ctest entry of its own (package.CHECK, see CMakeLists.txt beside this file). It
# exits 0 when the package passes, 1 with a line that says what is wrong when it does not, and 77
# (skipped) with the reason when it cannot be judged here, as when the source is not a git
# checkout or the tool it runs is not installed (under CI, a missing tool fails instead). The checks that build the package again use only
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

deb_name=$4
deb=$build_dir/$deb_name
[ -f "$deb" ] || fail "the package $deb_name is not in $build_dir: build the deb target first"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Skips the check when tool $1 is not installed, naming the Debian package $2 that has it: building
# the package needs only dpkg-dev and file, and a check that cannot run does not judge it. Under CI
# (CI=true, as .ci/run exports it), where every check must run, a missing tool is a failure.
need_tool() {
  command -v "$1" >/dev/null && return
  [ "${CI:-}" != true ] || fail "$1 is not installed, and under CI every check must run: install the Debian package $2"
  skip "$1 is not installed; it comes with the Debian package $2"
}

# Builds the package preset in the source tree $1, quietly, with the environment as given.
build_package_in() {
  (cd "$1" && cmake --preset package >/dev/null && cmake --build --preset package >/dev/null)
}

# Builds the package in the source tree $1 as the checks that need the package's own choice of
# date do: with SOURCE_DATE_EPOCH unset, as Debian's build tools would otherwise export it.
build_package_undated_in() {
  (unset SOURCE_DATE_EPOCH && build_package_in "$1")
}

# The time that the members of the package built in tree $1 carry, as one "YYYY-MM-DD HH:MM".
member_dates() {
  TZ=UTC dpkg-deb -c "$1/build/package/$deb_name" | awk '{ print $4 " " $5 }' | sort -u
}

# Splits a session as a document shows it, on standard input, into what was typed (file $1) and
# what the program wrote (file $2): the answer after a question is typed, and so is the line end
# after it, which the terminal echoes.
split_session() {
  perl -e 'my ($typed, $written) = @ARGV;
    open(my $in, ">", $typed) or die; open(my $out, ">", $written) or die;
    while (<STDIN>) {
      chomp;
      if (/^(.*(?:\? |return\): ))(\S.*)$/) { print $out $1; print $in "$2\n"; }
      else { print $out "$_\n"; }
    }' "$1" "$2"
}

# Copies the source, as committed when it is a git checkout, into the new folder $1.
source_copy() {
  mkdir -p "$1"
  if is_git_checkout; then
    git archive HEAD | tar -x -C "$1"
  else
    tar -c --exclude=./build . | tar -x -C "$1"
  fi
}

# The compile and link commands of the program in the configured tree $1, one a line.
commands_of() {
  ninja -C "$1" -t commands quorvane
}

# True when the source is the top of a git work tree of its own, not a folder inside another.
is_git_checkout() {
  [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(realpath "$source_dir")" ]
}

need_git_checkout() {
  is_git_checkout && return
  [ "${CI:-}" != true ] || fail "under CI the source must be a git checkout of its own"
  skip "the source is not a git checkout of its own, so there is no commit to build again"
}

case $check in
  reproducible-from-tarball)
    # The commit's tarball, unpacked inside an unrelated repository whose one commit has another
    # time, at another path, under another umask, locale and time zone, and as another user than
    # root where the check runs as root, must give the same bytes as a clone of the commit, with
    # the members dated by the commit. Both build with SOURCE_DATE_EPOCH unset, so that the date
    # is the one the package finds for itself.
    need_git_checkout
    git clone -q . "$work/clone"
    build_package_undated_in "$work/clone"
    commit_date=$(TZ=UTC date -d "@$(git log -1 --format=%ct)" '+%Y-%m-%d %H:%M')
    [ "$(member_dates "$work/clone")" = "$commit_date" ] ||
      fail "the members are not dated by the commit ($commit_date): $(member_dates "$work/clone")"
    git init -q "$work/unrelated"
    git -C "$work/unrelated" -c user.name=ci -c user.email=ci@quorvane.invalid \
      commit -q --allow-empty -m unrelated --date=@978307200
    mkdir "$work/unrelated/tarball"
    git archive HEAD | tar -x -C "$work/unrelated/tarball"
    as_other_user=()
    if [ "$(id -u)" -eq 0 ]; then
      chmod 755 "$work"
      chown -R nobody "$work/unrelated"
      as_other_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env --)
    fi
    "${as_other_user[@]}" env -u SOURCE_DATE_EPOCH LC_ALL=C.UTF-8 TZ=Pacific/Kiritimati \
      PATH="$PATH" sh -c 'umask 002 && cd "$1" && cmake --preset package >/dev/null &&
        cmake --build --preset package >/dev/null' sh "$work/unrelated/tarball"
    cmp "$work/clone/build/package/$deb_name" "$work/unrelated/tarball/build/package/$deb_name" ||
      fail "the package from a tarball differs from the package built from a clone"
    # The package the workflow built here took the same date, unless one was exported for it.
    if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
      cmp "$deb" "$work/clone/build/package/$deb_name" ||
        fail "the package built here differs from the package built from a clone"
    fi
    echo "reproducible: $(sha256sum "$work/clone/build/package/$deb_name" | cut -c1-64)," \
      "from a clone and from a tarball${as_other_user:+ as user nobody}, dated $commit_date UTC"
    ;;
  source-date-epoch)
    need_git_checkout
    git clone -q . "$work/clone"
    SOURCE_DATE_EPOCH=1700000000 build_package_in "$work/clone"
    dates=$(member_dates "$work/clone")
    [ "$dates" = "2023-11-14 22:13" ] ||
      fail "with SOURCE_DATE_EPOCH=1700000000 the members are dated: $dates"
    echo "SOURCE_DATE_EPOCH sets the members' time"
    ;;
  changelog-date)
    # A tree that is neither a work tree's top nor filled in by git archive falls back to the
    # newest changelog entry's date, as dpkg-parsechangelog reads it.
    source_copy "$work/tree"
    echo '$Format:%ct$' >"$work/tree/package/commit-time"
    changelog_time=$(dpkg-parsechangelog -l doc/changelog -STimestamp)
    build_package_undated_in "$work/tree"
    expected=$(TZ=UTC date -d "@$changelog_time" '+%Y-%m-%d %H:%M')
    [ "$(member_dates "$work/tree")" = "$expected" ] ||
      fail "without a commit time, the members are dated $(member_dates "$work/tree"), not by the" \
        "changelog ($expected)"
    echo "without a commit time, the changelog's date ($expected UTC) is used"
    ;;
  rebuilt-after-a-commit)
    # A package tree already built, then a commit dated 2030-01-01 that changes the package's long
    # description, which CMake reads as it configures, then the same tree built again with the
    # build preset alone: its package must be the one a fresh clone of the new commit gives,
    # dated by that commit and described anew.
    need_git_checkout
    git clone -q . "$work/tree"
    build_package_undated_in "$work/tree"
    echo "A line added by the check." >>"$work/tree/doc/description"
    GIT_COMMITTER_DATE=@1893456000 git -C "$work/tree" -c user.name=ci \
      -c user.email=ci@quorvane.invalid commit -q -a --date=@1893456000 -m later
    (cd "$work/tree" && unset SOURCE_DATE_EPOCH && cmake --build --preset package >/dev/null)
    git clone -q "$work/tree" "$work/fresh"
    build_package_undated_in "$work/fresh"
    [ "$(member_dates "$work/tree")" = "2030-01-01 00:00" ] ||
      fail "after the new commit the rebuilt package's members are dated $(member_dates "$work/tree")"
    cmp "$work/tree/build/package/$deb_name" "$work/fresh/build/package/$deb_name" ||
      fail "the tree rebuilt after a commit gives another package than a fresh clone of it"
    echo "rebuilt after a commit: $(sha256sum "$work/fresh/build/package/$deb_name" | cut -c1-64)," \
      "as from a fresh clone"
    ;;
  environment-compiler)
    # CC and CXX exported change neither the package preset's commands nor the package: the
    # preset names its compiler.
    need_git_checkout
    need_tool clang++ clang
    git clone -q . "$work/clone"
    (cd "$work/clone" && export CXX=clang++ CC=clang && build_package_in "$work/clone")
    # The two trees' own folders stand for each other.
    here=$(commands_of "$build_dir" | sed "s|$source_dir|SOURCE|g")
    there=$(commands_of "$work/clone/build/package" | sed "s|$work/clone|SOURCE|g")
    [ "$there" = "$here" ] ||
      fail "CXX=clang++ CC=clang change the package preset's commands: $(diff <(echo "$here") <(echo "$there"))"
    cmp "$deb" "$work/clone/build/package/$deb_name" ||
      fail "CXX=clang++ CC=clang give another package"
    echo "CXX=clang++ CC=clang change nothing: $(sha256sum "$deb" | cut -c1-64)"
    ;;
  spaced-path)
    # The release build from a folder whose path has spaces in it, giving the same session.
    mkdir -p "$work/with space"
    source_copy "$work/with space/quorvane"
    (cd "$work/with space/quorvane" && cmake --preset release >/dev/null &&
      cmake --build --preset release >/dev/null) || fail "the release build fails from a path with spaces"
    session=$'3\n0 1\n1 2\n'
    [ "$("$work/with space/quorvane/build/release/quorvane" <<<"$session")" = \
      "$("$build_dir/quorvane" <<<"$session")" ] || fail "the program built there gives another session"
    echo "the release build works from a path with spaces"
    ;;
  environment-flags)
    # CXXFLAGS, CPPFLAGS and LDFLAGS as dpkg-buildflags exports them change no preset's compile or
    # link commands: every preset sets its flags itself.
    flags=$(dpkg-buildflags --export=sh)
    grep -q "CXXFLAGS=.*-O2" <<<"$flags" || fail "dpkg-buildflags gives no -O2 to test against: $flags"
    source_copy "$work/tree"
    checked=()
    for preset in release ci-gcc coverage; do
      rm -rf "$work/tree/build"
      # The trees with tests need GoogleTest, and coverage gcovr; a machine without them checks
      # the others.
      (cd "$work/tree" && cmake --preset "$preset" >/dev/null 2>&1) || continue
      plain=$(commands_of "$work/tree/build/$preset")
      rm -rf "$work/tree/build"
      (cd "$work/tree" && eval "$flags" && cmake --preset "$preset" >/dev/null) ||
        fail "$preset does not configure under dpkg-buildflags' environment"
      [ "$(commands_of "$work/tree/build/$preset")" = "$plain" ] ||
        fail "dpkg-buildflags' environment changes the $preset preset's commands:" \
          "$(diff <(echo "$plain") <(commands_of "$work/tree/build/$preset"))"
      checked+=("$preset")
    done
    [[ " ${checked[*]} " == *" release "* ]] || fail "the release preset does not configure"
    echo "the environment's flags change nothing in: ${checked[*]}"
    ;;
  documents-agree)
    # What the README and the installed documents both say, said alike: the README's first
    # paragraph is the package's long description, and its table of exit statuses gives the
    # statuses that the manual page's EXIT STATUS gives.
    intro=$(awk 'NR > 2 && /^$/ { exit } NR > 2' README.md | tr -s ' \n' ' ')
    description=$(tr -s ' \n' ' ' <doc/description)
    [ "${intro% }" = "${description% }" ] ||
      fail "the README's first paragraph is not doc/description: $intro"
    readme_statuses=$(awk '/^\| status \| when \|/ { table = 1; next }
      table && !/^\|/ { exit }
      table && !/^\|---/ { split($0, field, "|"); print field[2] }' README.md |
      grep -oE '[0-9]+' | sort -n | xargs)
    manual_statuses=$(awk '/^\.SH "EXIT STATUS"/ { section = 1; next }
      section && /^\.SH/ { exit }
      section && /^\.TP/ { getline; print }' doc/quorvane.1.in | grep -oE '[0-9]+' | sort -n | xargs)
    [ -n "$readme_statuses" ] || fail "the README has no table of exit statuses"
    [ "$readme_statuses" = "$manual_statuses" ] ||
      fail "exit statuses: the README gives $readme_statuses, the manual page $manual_statuses"
    # The sessions both show are the program's own: the README's whole, the manual page's as
    # far as it goes.
    awk '/^## A session/ { section = 1 } section && /^```text/ { block = 1; next }
      block && /^```/ { exit } block' README.md | sed '1d; /^\$ echo/,$d' |
      split_session "$work/readme.in" "$work/readme.out"
    "$build_dir/quorvane" <"$work/readme.in" >"$work/readme.program" 2>&1 || true
    cmp -s "$work/readme.out" "$work/readme.program" ||
      fail "the README's session is not what the program writes: $(diff "$work/readme.out" "$work/readme.program")"
    awk '/^An interactive session/ { section = 1 } section && /^\.EX/ { block = 1; next }
      block && /^\.EE/ { exit } block' doc/quorvane.1.in |
      sed '1d; s/\\&//g; s/\\-/-/g' | split_session "$work/manual.in" "$work/manual.out"
    "$build_dir/quorvane" <"$work/manual.in" 2>&1 | head -c "$(stat -c %s "$work/manual.out")" \
      >"$work/manual.program" || true
    cmp -s "$work/manual.out" "$work/manual.program" ||
      fail "the manual page's session is not what the program writes: $(diff "$work/manual.out" "$work/manual.program")"
    echo "the README and the manual page agree: exit statuses $readme_statuses, and both sessions"
    ;;
  plain-install)
    # The lintian overrides belong to the package alone, not to a plain install. The README's
    # removal, into a home with no ~/.local yet, takes the program's files and its own folder
    # away, and its second command the shared folders the install made, leaving the home as it
    # was.
    mkdir "$work/home"
    touch "$work/home/.profile"
    cmake --install "$build_dir" --prefix "$work/home/.local" >/dev/null
    [ ! -e "$work/home/.local/share/lintian" ] || fail "a plain cmake --install installs the lintian overrides"
    (cd "$work/home" && xargs rm <"$build_dir/install_manifest.txt" &&
      rmdir "$work/home/.local/share/doc/quorvane") || fail "the README's removal fails"
    left=$(cd "$work/home" && find . -type f ! -name .profile)
    [ -z "$left" ] || fail "the README's removal leaves files: $left"
    rmdir -p --ignore-fail-on-non-empty "$work/home/.local/bin" \
      "$work/home/.local/share/man/man1" "$work/home/.local/share/doc"
    [ ! -e "$work/home/.local" ] || fail "the README's removal leaves: $(cd "$work/home" && find .local)"
    echo "a plain install leaves the package's own files out, and its removal leaves nothing"
    ;;
  version)
    # The version names the release it was built for, as this machine's os-release gives it.
    version=$(dpkg-deb -f "$deb" Version)
    os_id=$(. /etc/os-release && echo "${ID:-}")
    os_version_id=$(. /etc/os-release && echo "${VERSION_ID:-}")
    os_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [ "$os_id" = debian ] && [ -n "$os_version_id" ]; then
      [ "${version%+deb"$os_version_id"}" != "$version" ] ||
        fail "the package's version $version does not name Debian $os_version_id"
    elif [ "$os_id" = debian ]; then
      [[ $version =~ \+deb[0-9]+~$os_codename$ ]] ||
        fail "the package's version $version does not name the coming release and $os_codename"
    fi
    echo "Version: $version"
    ;;
  version-order)
    # The rule that names the release, given each Debian release's os-release as it has it, and a
    # list of releases as distro-info-data keeps it: the versions must sort in release order, so
    # that a user is always offered the next release's build.
    csv=$work/debian.csv
    printf '%s\n' 'version,codename,series,created,release,eol,eol-lts,eol-elts' \
      '12,Bookworm,bookworm,2021-08-14,2023-06-10,2026-06-10' \
      '13,Trixie,trixie,2023-06-10,2025-08-09,2028-08-09' '14,Forky,forky,2025-08-09' \
      '15,Duke,duke,2027-08-01' ',Sid,sid,1993-08-16' >"$csv"
    os_release() { # NAME ID VERSION_ID CODENAME
      printf 'PRETTY_NAME="%s"\nNAME="%s"\nID=%s\n' "$1" "$1" "$2" >"$work/$1"
      [ -z "$3" ] || printf 'VERSION_ID="%s"\nVERSION="%s (%s)"\n' "$3" "$3" "$4" >>"$work/$1"
      printf 'VERSION_CODENAME=%s\nHOME_URL="https://www.debian.org/"\n' "$4" >>"$work/$1"
    }
    rule() { cmake -DOS_RELEASE="$1" -DDEBIAN_CSV="$2" -P package/release_suffix.cmake 2>&1; }
    os_release bookworm debian 12 bookworm
    os_release trixie debian 13 trixie
    os_release forky-testing debian "" forky
    os_release sid debian "" sid
    os_release forky debian 14 forky
    os_release ubuntu ubuntu 24.04 noble
    order=()
    for release in bookworm trixie forky-testing sid forky; do
      order+=("1.0.0$(rule "$work/$release" "$csv")")
    done
    expected=(1.0.0+deb12 1.0.0+deb13 1.0.0+deb14~forky 1.0.0+deb14~sid 1.0.0+deb14)
    [ "${order[*]}" = "${expected[*]}" ] || fail "the rule gives ${order[*]}, not ${expected[*]}"
    for ((i = 1; i < ${#order[@]}; i++)); do
      dpkg --compare-versions "${order[i - 1]}" lt "${order[i]}" ||
        fail "${order[i - 1]} does not sort before ${order[i]}"
    done
    [ "$(rule "$work/ubuntu" "$csv")" = "+ubuntu24.04" ] || fail "another distribution: $(rule "$work/ubuntu" "$csv")"
    [ -z "$(rule "$work/none" "$csv")" ] || fail "no os-release gives a suffix: $(rule "$work/none" "$csv")"
    grep -q 'scripts/need-packages.sh package' <<<"$(rule "$work/forky-testing" "$work/no.csv")" ||
      fail "testing without distro-info-data does not name what to install"
    os_release zzz debian "" zzz
    grep -q 'does not know the Debian series' <<<"$(rule "$work/zzz" "$csv")" ||
      fail "a series distro-info-data does not know is not refused"
    echo "in release order: ${order[*]}"
    ;;
  static-checks-list)
    # The formatting check lists the files it checks from git in a checkout, and without one, as
    # in the release tarball, by itself: the same files either way. With no file to list, it
    # fails instead of passing on nothing.
    need_git_checkout
    need_tool "clang-format-$(<scripts/llvm-version)" "clang-format-$(<scripts/llvm-version)"
    mkdir "$work/tarball" "$work/empty"
    git archive HEAD | tar -x -C "$work/tarball"
    expected="all $(git ls-files '*.cpp' '*.h' | wc -l) C++ files are formatted"
    from_tarball=$(bash "$work/tarball/scripts/static-checks.sh" --format-only 2>&1) ||
      fail "the formatting check fails in the tarball: $from_tarball"
    grep -q "$expected" <<<"$from_tarball" || fail "in the tarball: $from_tarball, not $expected"
    cp -r scripts "$work/empty/"
    if bash "$work/empty/scripts/static-checks.sh" --format-only >"$work/empty.log" 2>&1; then
      fail "the formatting check passes with no file to check: $(cat "$work/empty.log")"
    fi
    echo "the formatting check lists the same files without git, and fails on none"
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
    # The stack reserve's frame is probed a page at a time, which hardening-check cannot see.
    if [ "$(uname -m)" = x86_64 ]; then
      # g++ 12 probes with orq, g++ 16 with orb.
      objdump -d --no-show-raw-insn "$build_dir/quorvane" | grep -A3 'sub    $0x1000,%rsp' |
        grep -qE 'or[bwlq]? +\$0x0,\(%rsp\)' || fail "no stack clash probe in the program"
      echo "the stack is probed a page at a time"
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
    # size known at build time (see package/lintian-overrides), and control flow integrity, since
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
    # The compiler's and the C runtime's version strings are left out of the packaged program.
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/quorvane >"$work/quorvane"
    ! readelf -S "$work/quorvane" | grep -q '\.comment' || fail "the packaged program has a .comment section"
    echo "Depends: $depends; no .comment section"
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
