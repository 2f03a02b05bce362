#!/usr/bin/env bash
# setup_test.sh SOURCE_DIR SCRATCH
#
# Every command of the README's set-up, as written, in fresh copies of the
# repository's files: once on this machine as it is (with GoogleTest), and
# once with GoogleTest's files hidden in a mount namespace of its own, as on
# a machine that lacks it. The first command must build wox and the example
# site; the install command must install a wox that runs; the package
# commands must make a Debian package; without GoogleTest, configuring must
# say that the tests are not built.
set -u
source=$1 scratch=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)

# The indented command lines of the set-up section, in their order, but
# the test command itself (.ci/run, which runs this test).
mapfile -t commands < <(awk '/^## /{ setup = ($0 == "## Set-up") } setup && /^    [^ ]/' \
  "$source/README.md" | sed 's/^    //' | grep -v -x 'bash .ci/run')
first=${commands[0]:-}
[[ $first == "cmake -S . -B build && cmake --build build -j && (cd examples/tree && ../../build/wox)" ]] ||
  fail "the README's first command is not the one this test knows: \"$first\""
[ ${#commands[@]} -eq 4 ] || fail "the README's set-up gives ${#commands[@]} commands, not 4: update this test"

# fresh_copy DIR: the repository's files (what a clone holds, and files not
# yet committed but not ignored), without any build.
fresh_copy() {
  mkdir -p "$1"
  if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$source" ls-files -z --cached --others --exclude-standard |
      tar -C "$source" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$1" -xf -
  else
    tar -C "$source" --exclude='./build*' -cf - . | tar -C "$1" -xf -
  fi
}

# run_command DIR LOG COMMAND: the command as a user types it, in DIR, with
# a home of the test's own (the install command writes under ~/.local).
run_command() {
  (cd "$1" && HOME=$scratch/home bash -e -c "$3" </dev/null) >"$2" 2>&1
}

check_site_made() {
  local site=$1/examples/tree p
  for p in $(cd "$site/src" && find . -name '*.src' | sed 's/\.src$/.htm/') ./css/site.css; do
    [ -f "$site/public/$p" ] || fail "$2: the first command did not make examples/tree/public/${p#./}"
  done
}

# With GoogleTest: every command in turn.
with=$scratch/with
fresh_copy "$with"
mkdir -p "$scratch/home"
for i in "${!commands[@]}"; do
  command=${commands[$i]}
  if ! run_command "$with" "$scratch/with-$i.log" "$command"; then
    tail -40 "$scratch/with-$i.log"
    fail "README command failed: $command"
  fi
done
check_site_made "$with" "with GoogleTest"
grep -q '^-- GoogleTest not found' "$scratch/with-0.log" &&
  fail "configuring found no GoogleTest on a machine that has it"
"$scratch/home/.local/bin/wox" --version >/dev/null 2>&1 ||
  fail "the install command left no wox that runs in ~/.local/bin"
ls "$with"/build-release/wox_*.deb >/dev/null 2>&1 ||
  fail "the package commands made no .deb in build-release"

# Without GoogleTest: its headers, libraries and CMake files hidden.
without=$scratch/without
fresh_copy "$without"
hidden=()
for path in /usr/include/gtest /usr/include/gmock /usr/lib/*/cmake/GTest /usr/lib/*/libgtest* \
  /usr/lib/*/libgmock* /usr/lib/*/pkgconfig/gtest* /usr/lib/*/pkgconfig/gmock*; do
  [ -e "$path" ] && hidden+=("$path")
done
hide='for p in "$@"; do if [ -d "$p" ]; then mount -t tmpfs none "$p"; else mount --bind /dev/null "$p"; fi || exit 97; done'
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  (cd "$without" && HOME=$scratch/home unshare -m bash -c "$hide"'; exec bash -e -c "$0"' \
    "$first" "${hidden[@]}" </dev/null) >"$scratch/without.log" 2>&1
  rc=$?
  [ $rc -eq 97 ] && fail "GoogleTest's files could not be hidden"
else
  # No mount namespace here: CMake is told not to look for it instead.
  echo "note: no mount namespace (not root, or unshare refused): GoogleTest is disabled, not hidden"
  run_command "$without" "$scratch/without.log" \
    "${first/cmake -S . -B build/cmake -S . -B build -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON}"
  rc=$?
fi
if [ $rc -ne 0 ]; then
  tail -40 "$scratch/without.log"
  fail "the README's first command failed without GoogleTest"
fi
grep -q '^-- GoogleTest not found: the tests are not built' "$scratch/without.log" ||
  fail "configuring without GoogleTest does not say that the tests are not built"
[ ! -e "$without/build/tests" ] || fail "configuring without GoogleTest set up the tests"
check_site_made "$without" "without GoogleTest"

# The copies' four builds are large; a failure keeps them to look at.
[ $status -eq 0 ] && rm -rf "$with" "$without" &&
  echo "every README set-up command works, with GoogleTest and without it"
exit $status
