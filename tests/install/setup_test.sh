#!/usr/bin/env bash
# setup_test.sh CMAKE SOURCE_DIR SCRATCH
#
# The README's first command on a machine without GoogleTest (nor Google
# Benchmark): configuring must say that the tests are not built, building
# must succeed, and the wox it builds must build a copy of the example site,
# laid out as the command expects: SCRATCH/build beside SCRATCH/examples/site.
set -u
cmake=$1 source=$2 scratch=$3
status=0
fail() { echo "FAIL: $*"; status=1; }
. "$(dirname "$0")/site_check.sh"

# The command this test runs, less the two settings that stand for the
# missing libraries, is the one the README gives.
readme_command='cmake -S . -B build && cmake --build build -j && (cd examples/site && ../../build/wox @)'
grep -q -F -x "    $readme_command" "$source/README.md" ||
  fail "README.md's set-up no longer gives \"$readme_command\": update this test with it"

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
build=$scratch/build

if ! "$cmake" -S "$source" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log"
  echo "FAIL: configuring without GoogleTest failed"
  exit 1
fi
grep -q '^-- GoogleTest not found: the tests are not built' "$scratch/configure.log" ||
  fail "configuring without GoogleTest does not say that the tests are not built"
[ ! -e "$build/tests" ] || fail "configuring without GoogleTest set up the tests"

if ! "$cmake" --build "$build" -j >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  echo "FAIL: building without GoogleTest failed"
  exit 1
fi

mkdir "$scratch/examples"
cp -R "$source/examples/site" "$scratch/examples/site"
find "$scratch/examples/site" -name '*.htm' -delete
rm -rf "$scratch/examples/site/out"
check_site_builds ../../build/wox "$scratch/examples/site" "$scratch"

[ $status -eq 0 ] && echo "configured and built without GoogleTest; the example site builds"
exit $status
