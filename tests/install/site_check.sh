# Sourced by the install and set-up tests, which define fail().
#
# check_site_builds WOX SITE SCRATCH: builds the site copy SITE with `wox @`
# run in it, twice. The first run must make every page (each NAME.src
# becomes NAME.htm, complete and free of wox markup) and leave no temporary
# file; the second must find every page up to date and process none. The
# logs go to SCRATCH/run1.log and SCRATCH/run2.log.
check_site_builds() {
  local wox=$1 site=$2 scratch=$3 pages p rc uptodate
  mkdir -p "$scratch/tmp"
  pages=$(cd "$site" && find . -name '*.src' | sed 's/\.src$/.htm/' | sort)
  [ -n "$pages" ] || fail "no source page in $site"
  site_run() { (cd "$site" && unset WOXDEF && TEMP=$scratch/tmp "$wox" @ </dev/null); }

  site_run >"$scratch/run1.log" 2>&1
  rc=$?
  [ $rc -eq 0 ] || { cat "$scratch/run1.log"; fail "first run exited with $rc"; }
  for p in $pages; do
    if [ ! -f "$site/$p" ]; then
      fail "first run did not make ${p#./}"
      continue
    fi
    grep -q '<!-- HTML pre-processed by wox ' "$site/$p" || fail "${p#./} has no closing comment"
    grep -q '</html>' "$site/$p" || fail "${p#./} is cut short"
    # Nothing of wox's own markup may be left in a finished page.
    if grep -E -q '<(SET|USE|FILE|IF|ELSE|/IF|BLOCK|DEF|ALTTEXT|OPT|NAVLINK|EVENT)[ >]|\$\{' "$site/$p"; then
      fail "${p#./} still holds wox markup"
    fi
  done
  [ -z "$(ls -A "$scratch/tmp")" ] || fail "temporary files left in TEMP: $(ls -A "$scratch/tmp")"

  site_run >"$scratch/run2.log" 2>&1
  rc=$?
  [ $rc -eq 0 ] || { cat "$scratch/run2.log"; fail "second run exited with $rc"; }
  uptodate=$(grep -c '^wox: File ".*" is completely up to date\.$' "$scratch/run2.log")
  [ "$uptodate" -eq "$(echo "$pages" | wc -l)" ] ||
    fail "second run found $uptodate pages up to date, not all of: $(echo $pages)"
  if grep -q 'Processing file' "$scratch/run2.log"; then
    fail "second run processed a page again"
  fi
}
