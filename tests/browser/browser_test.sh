#!/usr/bin/env bash
# browser_test.sh WOX SITE_DIR SCRATCH
#
# Builds a copy of the example site with WOX and opens each built page in
# headless Chromium. A small script added to a copy of each page reports,
# after load, what a reader gets (title, header, footer, images and their
# laid-out sizes, the page's own parts) into the DOM that --dump-dom prints.
#
# Chromium is `chromium` on PATH or the program named by WOX_CHROMIUM.
# Without it the test fails, unless WOX_BROWSER_TEST=skip (exit 77: skipped).
set -u
wox=$1 site=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
status=0
fail() { echo "FAIL: $*"; status=1; }

. "$here/chromium.sh"

rm -rf "$scratch"
mkdir -p "$scratch/tmp"
scratch=$(cd "$scratch" && pwd)
cp "$here/probe.js" "$scratch/probe.js"
work=$scratch/site
mkdir "$work"
tar -C "$site" --exclude='*.htm' --exclude=./out -cf - . | tar -C "$work" -xf - ||
  { echo "FAIL: cannot copy $site"; exit 1; }
if ! (cd "$work" && unset WOXDEF && TEMP=$scratch/tmp "$wox" @ </dev/null >"$scratch/wox.log" 2>&1); then
  cat "$scratch/wox.log"
  echo "FAIL: wox @ did not build the site"
  exit 1
fi

# probe PAGE: dumps the DOM of PAGE with the probe script added and leaves the
# probe's "key=value" lines in $scratch/PAGE.probe.
probe() {
  local page=$1 copy=$work/${1%.htm}.probe.htm out=$scratch/${1//\//_}.probe
  if [ ! -f "$work/$page" ]; then
    fail "$page was not built"
    return 1
  fi
  if [ "$(grep -c '</body>' "$work/$page")" -ne 1 ]; then
    fail "$page does not have one </body>"
    return 1
  fi
  local up=${page//[^\/]/}
  sed "s#</body>#<script src=\"${up//\//../}../probe.js\"></script></body>#" "$work/$page" >"$copy"
  timeout 60 "$chromium" "${flags[@]}" --user-data-dir="$(mktemp -d "$scratch/profile.XXXXXX")" \
    --dump-dom "file://$copy" >"$out.dom" 2>"$out.log"
  rm -rf "$scratch"/profile.*
  sed -n '/<pre id="woxprobe">/,/<\/pre>/p' "$out.dom" |
    sed -e 's/.*<pre id="woxprobe">//' -e 's#</pre>.*##' \
        -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&nbsp;/ /g' -e 's/&amp;/\&/g' >"$out"
  if [ ! -s "$out" ]; then
    cat "$out.log"
    fail "$page: Chromium gave no probe report (see $out.dom)"
    return 1
  fi
}

# expect PAGE KEY VALUE: the probe of PAGE reported KEY=VALUE.
expect() {
  local out=$scratch/${1//\//_}.probe
  [ -s "$out" ] || return 0  # the failure to probe the page is reported already
  grep -Fxq -- "$2=$3" "$out" || fail "$1: expected \"$2=$3\", got \"$(grep -F -- "$2=" "$out" | head -1)\""
}

date_of() { LC_ALL=C date -r "$work/$1" '+%a %b %d, %Y'; }

# page, source, title, the nav entry shown as the current page
pages='index.htm	index.src	Welcome	Home
books.htm	books.src	Our books	Our books
about.htm	about.src	Visit us	Visit us
news/index.htm	news/index.src	News	News
news/reading.htm	news/reading.src	Reading night: poems of the river	News'

while IFS='	' read -r page src title current; do
  probe "$page" || continue
  out=$scratch/${page//\//_}.probe
  root=
  case $page in */*) root=../ ;; esac
  expect "$page" title "Riverside Books: $title"
  expect "$page" "text h1" "$title"
  expect "$page" nav "Home|Our books|News|Visit us"
  expect "$page" "text nav strong" "$current"
  expect "$page" "count nav a" 3
  expect "$page" "count header" 1
  expect "$page" "count footer" 1
  expect "$page" "text #address" "Riverside Books, 14 Water Lane, Kingsbridge. Telephone 01548 555 0192."
  expect "$page" "text #updated" "© 2026 Riverside Books. This page was last changed on $(date_of "$src")."
  expect "$page" "img ${root}images/logo.gif" "loaded=true natural=120x60 attr=120x60 shown=120x60 alt=Riverside Books"
  # Every image is shown at the size wox wrote, which is its real size.
  while read -r line; do
    [[ $line =~ natural=([0-9]+x[0-9]+)\ attr=([0-9]+x[0-9]+)\ shown=([0-9]+x[0-9]+)\ alt=(.+)$ ]] &&
      [[ $line == *loaded=true* ]] &&
      [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[3]}" ] ||
      fail "$page: image not shown at its size, or without ALT text: $line"
  done < <(grep '^img ' "$out")
  # No wox markup or macro reference shows through as text.
  if grep '^body=' "$out" | grep -E -q '<|\$\{'; then
    fail "$page: wox markup shows in the text: $(grep '^body=' "$out" | grep -E -o '.{20}(<|\$\{).{20}' | head -1)"
  fi
done <<<"$pages"

# The parts of each page.
photo=$(wc -c <"$work/images/photo.jpg")
photo_kb=$(awk -v n="$photo" 'BEGIN { printf "%.1f", n / 1024 }')
expect index.htm "img images/photo.jpg" "loaded=true natural=64x48 attr=64x48 shown=64x48 alt=The shop front on Water Lane"
# One image of each other format; the photo's Exif orientation turns it a
# quarter, so that it is shown, and sized, upright: 480 wide, 640 high.
expect index.htm "img images/river.webp" "loaded=true natural=320x180 attr=320x180 shown=320x180 alt=The river below the shop"
expect index.htm "img images/crest.png" "loaded=true natural=200x80 attr=200x80 shown=200x80 alt=The Riverside Books crest: books above the river"
expect books.htm "img images/book.svg" "loaded=true natural=36x32 attr=36x32 shown=36x32 alt=Book"
expect about.htm "img images/shop.jpg" "loaded=true natural=480x640 attr=480x640 shown=480x640 alt=The reading chair by the window"
expect index.htm "count .book" 3
expect index.htm "count .sold" 1
expect index.htm "count .events li" 2
expect books.htm "count .book" 5
expect books.htm "count .sold" 1
expect about.htm "lines #hours" 7
expect about.htm "text #motto" "So many books, so little time."
expect_text() {
  local out=$scratch/${1//\//_}.probe
  [ -s "$out" ] || return 0
  grep '^body=' "$out" | grep -Fq -- "$2" || fail "$1: the text does not show \"$2\""
}
expect_text about.htm "(JPEG, $photo_kb KB)"
expect news/index.htm "count .events li" 2
expect news/index.htm "count .back" 0
expect news/reading.htm "count .back" 1

[ $status -eq 0 ] && echo "every page shows as built: titles, header, footer, images at their sizes"
exit $status
