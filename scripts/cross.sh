#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release check for another architecture: builds the program and the tests with Debian's
# cross compiler (the cross-ARCH preset, which has the release's hardening), runs them under
# qemu-user through binfmt_misc, and compares a fixed set of sessions byte for byte with the
# program built for this machine. Not part of .ci/run: it takes minutes per architecture.
#
#   scripts/cross.sh ARCH        ARCH: arm64, armhf, ppc64el, s390x, or riscv64 (Debian 13 and later)
#
# As root it installs what it needs (the cross g++, GoogleTest for ARCH, qemu-user-static) and
# registers the emulator with binfmt_misc where it is not registered. On Debian 12 the cross g++
# and g++-multilib exclude each other, so this removes the multilib compilers that the ci-i386
# tree needs; scripts/run-all.sh puts them back. It leaves all of that as it is, since the next
# architecture's run needs most of it again, and says at the end, however it ends, what it
# changed on the machine and the commands that undo each change. Tests that cannot run under the emulator are
# skipped by name, each with its reason, and the list is printed. On arm64 it also checks that
# main begins with a pointer-authentication or branch-target instruction.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: scripts/cross.sh arm64|armhf|ppc64el|s390x|riscv64}
started=$SECONDS

case $arch in
  arm64) triplet=aarch64-linux-gnu qemu=aarch64 ;;
  armhf) triplet=arm-linux-gnueabihf qemu=arm ;;
  ppc64el) triplet=powerpc64le-linux-gnu qemu=ppc64le ;;
  s390x) triplet=s390x-linux-gnu qemu=s390x ;;
  riscv64) triplet=riscv64-linux-gnu qemu=riscv64 ;;
  *) echo "no cross check for '$arch'"; exit 2 ;;
esac

# What the machine was before, so that the end can say what changed.
binfmt=/proc/sys/fs/binfmt_misc
installed_before=$(dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 == "ii" { print $2 }' | sort)
architectures_before=$(dpkg --print-foreign-architectures | sort)
binfmt_mounted_before=$([ -e "$binfmt/register" ] && echo yes || echo no)
binfmt_entry_before=$([ -e "$binfmt/qemu-$qemu" ] && echo yes || echo no)
# Prints what this run changed on the machine, each with the command that undoes it.
report_changes() {
  local installed_after removed added architectures
  installed_after=$(dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 == "ii" { print $2 }' | sort)
  added=$(comm -13 <(echo "$installed_before") <(echo "$installed_after") | xargs)
  removed=$(comm -23 <(echo "$installed_before") <(echo "$installed_after") | xargs)
  architectures=$(comm -13 <(echo "$architectures_before") <(dpkg --print-foreign-architectures | sort) | xargs)
  echo "=== left changed on this machine (each line gives the command that undoes it):"
  local any=no
  if [ "$binfmt_entry_before" = no ] && [ -e "$binfmt/qemu-$qemu" ]; then
    echo "  the emulator's binfmt_misc entry: echo -1 >$binfmt/qemu-$qemu"
    any=yes
  fi
  if [ "$binfmt_mounted_before" = no ] && [ -e "$binfmt/register" ]; then
    echo "  binfmt_misc mounted: umount $binfmt"
    any=yes
  fi
  if [ -n "$added" ]; then
    echo "  packages installed: apt-get remove $added"
    any=yes
  fi
  if [ -n "$architectures" ]; then
    echo "  dpkg architectures added: dpkg --remove-architecture $architectures (once no package of it is left)"
    any=yes
  fi
  if [ -n "$removed" ]; then
    echo "  packages removed: apt-get install $removed (scripts/run-all.sh puts back what it needs)"
    any=yes
  fi
  [ $any = yes ] || echo "  nothing"
}
trap report_changes EXIT

# The packages. need-packages.sh adds the architecture to dpkg for GoogleTest's.
scripts/need-packages.sh "cross-$arch"

# The emulator, as Debian's package describes it in binfmt.d, with the F flag (its own entry has
# it) so that it is opened once, here, and runs the ARCH programs of any mount namespace or root;
# its P flag gives the wrapper the program's own argv[0].
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [ ! -e "$binfmt/qemu-$qemu" ]; then
  entry=$(grep -h "^:qemu-$qemu:" /usr/lib/binfmt.d/qemu-"$qemu".conf)
  [[ ${entry##*:} == *F* ]] || entry+=F
  printf '%s' "$entry" >"$binfmt/register"
  echo "registered qemu-$qemu with binfmt_misc"
fi

# The emulator finds the target's dynamic loader and libraries where the cross toolchain put
# them; every program the tests start inherits this.
export QEMU_LD_PREFIX=/usr/$triplet

# The reference: this machine's own release build.
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
reference=build/release/quorvane

tree=build/cross-$arch
cmake --preset "cross-$arch" >/dev/null
cmake --build "$tree" >/dev/null
program=$tree/quorvane
echo "built $program for $("$triplet-readelf" -h "$program" | sed -n 's/^ *Machine: *//p')"

# Tests that cannot run under qemu-user, and why.
skips=(
  'e2e\.AtEachPrompt/FailedWriteTest\.|e2e\.Anywhere/EndOfInputTest\.|e2e\.WriteCountTest\.|e2e\.FailureLineTest\.'
  "strace traces the emulator's own system calls, not the program's"
  'e2e\.ReadFailureTest\.|e2e\.InputAndOutputAsOne/SharedDescriptorTest\.'
  "/proc/PID/syscall shows the emulator's call, not the program's"
  '^memcheck\.'
  "valgrind cannot run a program of another architecture"
  'DevFullAfterACountTooLargeToAllocate|^e2e\.Counts/HugeCountTest\.'
  "qemu-user ignores the program's RLIMIT_AS, and its own memory is what the resident limit would watch"
  '^e2e\.resource-limit-sweep$'
  "the data, stack and address-space limits bind the emulator, which needs far more than the program"
  'LongIdTest\.KeptLinesHoldIdsOfEveryLength/TenDigits'
  "its listing of 10^9 lines takes over ten minutes emulated; the 10^8 row lists the same lines"
  '^e2e\.Limits/OpenFileLimitTest\.'
  "the descriptor limit binds the emulator, which opens files of its own before the program's loader"
)
if [ "$arch" = armhf ]; then
  # The transcript cases with an address-space limit of their own (limit-kb).
  limited=$(for limit in tests/cases/*/limit-kb; do basename "$(dirname "$limit")"; done | paste -sd'|')
  skips+=("^e2e\\.($limited)\$"
    "ulimit -v binds the emulator, which reserves the whole 32-bit address space of its guest")
fi
# binfmt_misc's O flag, which Debian's entry sets, has the kernel open the program's file for the
# emulator on the lowest free descriptor. An emulator that keeps it there (qemu-user 7.2 does)
# gives a program whose standard input was closed its own bytes to read; the program then
# completes the dialogue on them with status 0, where a closed descriptor 0 ends it with status 1.
if timeout 60 "$program" <&- >/dev/null 2>&1; then
  skips+=('LosesNothingAndReportsWhatFailed/InputIsClosed( |$)'
    "the emulator holds descriptor 0 open on the program's own file when standard input is closed")
fi
exclude=""
echo "skipped under qemu-user, by name:"
for ((i = 0; i < ${#skips[@]}; i += 2)); do
  exclude+="${exclude:+|}${skips[i]}"
  ctest --test-dir "$tree" -N -R "${skips[i]}" | sed -n 's/^ *Test *#[0-9]*: \([^ ]*\).*/  \1/p'
  echo "    (${skips[i + 1]})"
done
ctest --test-dir "$tree" --output-on-failure --no-tests=error -j "$(nproc)" -E "$exclude"

# Sessions: every transcript case (the e2e entries above ran them against their files), and a
# few hundred generated ones with a fixed seed, each against the reference program's bytes.
python3 - "$reference" "$program" <<'PY'
import random, subprocess, sys
reference, program = sys.argv[1], sys.argv[2]
rng = random.Random(20261221)
def session():
    lines = [str(rng.choice([0, 1, 2, 3, 5, 8, 13, -1, rng.randint(0, 40)]))]
    for _ in range(rng.randint(0, 25)):
        kind = rng.random()
        if kind < 0.7:
            lines.append(f"{rng.randint(-2, 15)} {rng.randint(-2, 15)}")
        elif kind < 0.8:
            lines.append(rng.choice(["x", "1.5 2", "12abc", "99999999999", "", "+-3", "0x1"]))
        else:
            lines.append(str(rng.choice([2147483647, -2147483648, rng.randint(0, 9)])))
    text = "\n".join(lines)
    return text + ("\n" if rng.random() < 0.8 else "")
count = 300
for n in range(count):
    data = session().encode()
    want = subprocess.run([reference], input=data, capture_output=True)
    got = subprocess.run([program], input=data, capture_output=True)
    if (want.stdout, want.stderr, want.returncode) != (got.stdout, got.stderr, got.returncode):
        print(f"session {n} differs: {data!r}")
        sys.exit(1)
print(f"{count} generated sessions: the same bytes, standard error and status as this machine's")
PY

if [ "$arch" = arm64 ]; then
  first=$("$triplet-objdump" --disassemble=main "$program" | grep -A1 '<main>:' | tail -n 1)
  grep -qE 'paciasp|bti[[:space:]]+c' <<<"$first" ||
    { echo "main does not begin with paciasp or bti c: $first"; exit 1; }
  echo "main begins with: $(awk '{ $1 = ""; print }' <<<"$first" | xargs)"
fi
echo "cross check of $arch passed in $((SECONDS - started)) s"
