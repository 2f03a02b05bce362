#!/usr/bin/env bash
# The author's loop on the 10,000-page benchmark site, timed in headless
# Chromium: from an editor's save (a write and a rename) of one page's
# source, and of an include that 500 pages read, to the reload arriving in
# the open tab; and the watching process's memory over 1,000 edits.
# Writes bench/WATCH.md.
#
# Environment: WOX_WATCH_DIR (scratch, default /tmp/wox-watch),
# WOX_WATCH_EDITS (edits of the page, default 1000).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WOX_WATCH_DIR:-/tmp/wox-watch}
edits=${WOX_WATCH_EDITS:-1000}
build=$root/build-bench
cores=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWOX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$cores" --target wox >/dev/null
mkdir -p "$work"
g++ -std=c++20 -O2 -o "$work/sitegen" "$root/bench/site/sitegen.cpp"
site=$work/n10000
rm -rf "$site" && mkdir -p "$site"
"$work/sitegen" 10000 "$site"
mkdir -p "$site/wox/inc"
cp "$root/examples/site/wox.def" "$site/wox/"
cp "$root/examples/site/inc/header.inc" "$root/examples/site/inc/footer.inc" "$site/wox/inc/"
cp -r "$root/examples/site/images" "$site/wox/"
(cd "$site/wox" && "$build/wox" -SILENT @)

# A page of section 3 that reads its sidebar, which about 500 pages read.
reader=$(cd "$site/wox" && grep -l sidebar sec03/*.src | sed -n 1p)
readers=$(cd "$site/wox" && grep -l sidebar sec03/*.src | wc -l)
page_line=$(cd "$site/wox" && python3 "$root/bench/watch/latency.py" "$build/wox" . \
  "${reader%.src}.htm" "$reader" "$edits")
include_line=$(cd "$site/wox" && python3 "$root/bench/watch/latency.py" "$build/wox" . \
  "${reader%.src}.htm" sec03/sidebar.inc 50)
{
  echo "# wox -SERVE on the 10,000-page site"
  echo
  echo "Written by bench/watch/run.sh on $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -r)."
  echo "Each edit is a write to another name and a rename over the file; each time"
  echo "runs from the rename to the DevTools events of the tab showing the page."
  echo
  echo "- one page's source: $page_line"
  echo "- an include $readers pages read: $include_line"
} >"$root/bench/WATCH.md"
cat "$root/bench/WATCH.md"
