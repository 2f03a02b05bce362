#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of
# seconds (default 20), all at once: first over the kept regression inputs,
# then fuzzing from the seed corpus. Found inputs go to build-fuzz/findings.
# usage: fuzz/run.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(markup task image options depfile parallel buildlog)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DWOX_FUZZ=ON -DWOX_TESTS=OFF -DWOX_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

status=0
pids=()
for target in "${targets[@]}"; do
  binary=build-fuzz/fuzz/fuzz_$target
  work=$PWD/build-fuzz/corpus/$target
  findings=$PWD/build-fuzz/findings/$target
  mkdir -p "$work" "$findings"
  if [ -d "fuzz/regressions/$target" ]; then
    "$binary" "$PWD"/fuzz/regressions/"$target"/* >"build-fuzz/$target-regressions.log" 2>&1 || {
      echo "fuzz_$target: a regression input fails again (see build-fuzz/$target-regressions.log)"
      status=1
    }
  fi
  "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" "$work" "$PWD/fuzz/corpus/$target" \
    >"build-fuzz/$target.log" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz_${targets[$i]}: finding in build-fuzz/findings/${targets[$i]} (log: build-fuzz/${targets[$i]}.log)"
    status=1
  fi
done
[ $status -eq 0 ] && echo "fuzz: ${targets[*]} ran ${seconds}s each without a finding"
exit $status
