#!/usr/bin/env bash
# The test command: checks the formatting, builds wox twice, plainly and
# with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test in
# both builds (the slow ones, labelled slow, in the plain build only), and
# runs each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# The code is formatted as .clang-format says, or the run fails.
{ git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests fuzz bench -name '*.cpp' -o -name '*.h'; } |
  xargs clang-format --dry-run --Werror
for variant in build:OFF build-san:ON; do
  dir=${variant%%:*}
  sanitize=${variant##*:}
  cmake -S . -B "$dir" -DWOX_SANITIZE="$sanitize" -DWOX_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" -LE slow
done

# The slow tests (the gigabyte stream), once, on the plain build.
ctest --test-dir build --output-on-failure --no-tests=error -L slow

# Every fuzz target runs for a short while, so that they stay alive.
bash fuzz/run.sh "${WOX_FUZZ_SECONDS:-20}"
