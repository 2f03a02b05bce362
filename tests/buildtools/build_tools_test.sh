#!/usr/bin/env bash
# Builds a copy of the example site with make or ninja, one wox run per page
# with -DEPFILE -NODEPEND, and checks that:
#   - every page is the page that `wox @` makes from the same sources;
#   - a second run does nothing;
#   - touching one file rebuilds exactly the pages made from it.
# Usage: build_tools_test.sh make|ninja WOX EXAMPLES SCRATCH
set -euo pipefail
tool=$1 wox=$2 examples=$3 scratch=$4

if ! command -v "$tool" >/dev/null; then
  echo "SKIP: $tool is not installed"
  exit 77
fi

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/tool" "$scratch/reference"
cp -r "$examples/site" "$examples/$tool" "$scratch/tool/"
cp -r "$examples/site" "$scratch/reference/"
# The copies start without pages, whatever the source tree holds.
find "$scratch" \( -name '*.htm' -o -name '*.htm.d' \) -delete
tool_dir=$scratch/tool/$tool
site=$scratch/tool/site
pages=(index.htm books.htm about.htm news/index.htm news/reading.htm)

run_tool() {
  if [ "$tool" = make ]; then
    make -C "$tool_dir" -j4 WOX="$wox"
  else
    ninja -C "$tool_dir" -j4
  fi
}

# The pages made since the stamp, as a sorted list.
rebuilt_since() {
  (cd "$site" && for page in "${pages[@]}"; do if [ "$page" -nt "$1" ]; then echo "$page"; fi; done) |
    sort
}

# ninja takes variables from the build file only: point it at this wox.
if [ "$tool" = ninja ]; then
  sed -i "s|^wox = .*|wox = $wox|" "$tool_dir/build.ninja"
fi

# A page is dated just before its build began, on the file system's coarse
# clock, so a file saved in the same tick just before the build makes one
# rebuild more (the safe side). Each build here starts a tick after the
# files it is to see were written, as a person's builds do.
tick() { sleep 0.05; }

tick
run_tool >"$scratch/first.log" 2>&1 || { cat "$scratch/first.log"; fail "first build failed"; }
(cd "$scratch/reference/site" && "$wox" @ >"$scratch/reference.log") ||
  fail "the reference build with wox @ failed"
for page in "${pages[@]}"; do
  [ -f "$site/$page" ] || fail "$page was not built"
  cmp "$site/$page" "$scratch/reference/site/$page" || fail "$page differs from the one wox @ makes"
done

# Nothing changed: nothing runs.
touch "$scratch/stamp"
sleep 1
run_tool >"$scratch/second.log" 2>&1 || { cat "$scratch/second.log"; fail "second build failed"; }
grep -q -e "Nothing to be done" -e "no work to do" "$scratch/second.log" ||
  { cat "$scratch/second.log"; fail "the second build did something"; }
[ -z "$(rebuilt_since "$scratch/stamp")" ] || fail "the second build rebuilt pages"

# One file touched: exactly the pages made from it.
check_touch() {
  local file=$1 expected=$2
  touch "$scratch/stamp"
  sleep 1
  touch "$site/$file"
  tick
  run_tool >"$scratch/touch.log" 2>&1 || { cat "$scratch/touch.log"; fail "build after touching $file failed"; }
  local got
  got=$(rebuilt_since "$scratch/stamp" | tr '\n' ' ')
  [ "$got" = "$expected" ] || fail "touching $file rebuilt [$got], expected [$expected]"
}
check_touch inc/news.tpl "news/index.htm news/reading.htm "
check_touch news/wox.def "news/index.htm news/reading.htm "
check_touch books.src "books.htm "
check_touch inc/header.inc "about.htm books.htm index.htm news/index.htm news/reading.htm "
echo "PASS: $tool"
