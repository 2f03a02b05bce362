#!/usr/bin/env bash
# script_test.sh WOX SCRATCH
#
# Builds script_page.src with WOX, as it is and with -CONDENSE, and opens the
# page as written and both builds in headless Chromium. The page's inline
# script computes a line of results from comparisons, shifts, // comments
# after "<", statements over several lines, template literals, a regular
# expression and a string holding "</div>", and reads the inline SVG icon's
# <use>; it writes the line into <pre id="result">, which --dump-dom prints.
# All three must show the same line, and it must be the one worked out by
# hand below.
#
# Chromium is `chromium` on PATH or the program named by WOX_CHROMIUM.
# Without it the test fails, unless WOX_BROWSER_TEST=skip (exit 77: skipped).
set -u
wox=$1 scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
status=0
fail() { echo "FAIL: $*"; status=1; }

# total: 0+1+2+3+4 = 10, halved by >> 1 to 5, plus 100 since a<b && c>d;
# small: 5 <= 5 && 5 >= 5; j counts up to n = 5; four tags match the
# expression; "</div>" has 6 characters; 1 << 3 is 8; the two list items
# built from the template literal are 24 + 23 characters; the first item's
# title is x; the icon uses #menu, whose three strokes span 18 by 12.
expected='105 true 5 4 6 8 47 2 x #menu 18x12'

. "$here/chromium.sh"

rm -rf "$scratch"
mkdir -p "$scratch/tmp"
scratch=$(cd "$scratch" && pwd)
cp "$here/script_page.src" "$scratch/page.src"
cp "$here/script_page.src" "$scratch/source.htm"

# build OUTPUT OPTION...: builds page.src into OUTPUT with the options given.
build() {
  local out=$1
  shift
  if ! (cd "$scratch" && unset WOXDEF && TEMP=$scratch/tmp "$wox" -NODEPEND -NOIMGXY "$@" page.src "$out" \
        </dev/null >"$scratch/$out.log" 2>&1); then
    cat "$scratch/$out.log"
    fail "wox $* did not build $out"
    return 1
  fi
}
build plain.htm || exit 1
build condensed.htm -CONDENSE || exit 1

# The condensed build must really be condensed, or it tests nothing more.
lines() { tr -d '\r' <"$scratch/$1" | wc -l; }
[ "$(lines condensed.htm)" -lt "$(lines plain.htm)" ] ||
  fail "condensed.htm has no fewer lines than plain.htm ($(lines condensed.htm) and $(lines plain.htm))"

# The script's text, line ends and all, is the same in the page and in both
# builds (wox writes CR LF line ends; the page has LF).
script_of() { tr -d '\r' <"$scratch/$1" | perl -0777 -ne 'print $1 if m{<script>(.*?)</script>}s'; }
script_of source.htm >"$scratch/source.script"
[ -s "$scratch/source.script" ] || fail "no script found in the page"
for page in plain.htm condensed.htm; do
  script_of "$page" >"$scratch/$page.script"
  cmp -s "$scratch/source.script" "$scratch/$page.script" ||
    fail "$page: the script differs from the page's: $(diff "$scratch/source.script" "$scratch/$page.script" | head -5)"
done

# result PAGE: the text Chromium shows in <pre id="result"> of PAGE.
result() {
  local page=$1 out=$scratch/$1
  timeout 60 "$chromium" "${flags[@]}" --user-data-dir="$(mktemp -d "$scratch/profile.XXXXXX")" \
    --dump-dom "file://$scratch/$page" >"$out.dom" 2>"$out.chromium.log"
  rm -rf "$scratch"/profile.*
  sed -n 's#.*<pre id="result">\([^<]*\)</pre>.*#\1#p' "$out.dom" | head -1
}

for page in source.htm plain.htm condensed.htm; do
  got=$(result "$page")
  [ "$got" = "$expected" ] || fail "$page: the script gave \"$got\", expected \"$expected\" (see $scratch/$page.dom)"
done

[ $status -eq 0 ] && echo "the page's script gives \"$expected\" as written, built and built condensed"
exit $status
