#!/usr/bin/env bash
# install_test.sh CMAKE BUILD_DIR SOURCE_DIR SCRATCH
#
# Installs BUILD_DIR into SCRATCH/prefix, checks that the program, the
# documents and the example site's sources are in place, then builds a copy
# of the installed site with the installed wox, twice: the first run must
# make every page, the second must find every page up to date.
set -u
cmake=$1 build=$2 source=$3 scratch=$4
status=0
fail() { echo "FAIL: $*"; status=1; }

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
prefix=$scratch/prefix
docdir=$prefix/share/doc/wox

if ! "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  echo "FAIL: cmake --install $build --prefix $prefix"
  exit 1
fi

[ -x "$prefix/bin/wox" ] || fail "bin/wox is not installed"
cmp -s "$source/README.md" "$docdir/README.md" || fail "share/doc/wox/README.md differs from README.md"
cmp -s "$source/README.md" "$docdir/readme.txt" || fail "share/doc/wox/readme.txt differs from README.md"
if [ -f "$source/docs/reference.md" ]; then
  cmp -s "$source/docs/reference.md" "$docdir/reference.md" || fail "share/doc/wox/reference.md missing or different"
fi
if [ -f "$source/docs/wox.1" ]; then
  cmp -s "$source/docs/wox.1" "$prefix/share/man/man1/wox.1" || fail "share/man/man1/wox.1 missing or different"
fi

# The site's sources are installed as they are; built pages are not.
site=$source/examples/site
isite=$docdir/examples/site
sources=$(cd "$site" && find . -type f ! -name '*.htm' ! -path './out/*' | sort)
[ -n "$sources" ] || fail "no example site in $site"
for f in $sources; do
  cmp -s "$site/$f" "$isite/$f" || fail "examples/site/${f#./} missing or different in the installation"
done
installed=$(cd "$isite" && find . -type f | sort)
[ "$installed" = "$sources" ] || fail "installed site holds other files: $(comm -13 <(echo "$sources") <(echo "$installed") | tr '\n' ' ')"

# Build a copy of the installed site. Every source page NAME.src is listed
# in a response file and becomes NAME.htm.
work=$scratch/site
cp -R "$isite" "$work"
mkdir "$scratch/tmp"
pages=$(cd "$work" && find . -name '*.src' | sed 's/\.src$/.htm/' | sort)
run() { (cd "$work" && unset WOXDEF && TEMP=$scratch/tmp "$prefix/bin/wox" @ </dev/null); }

run >"$scratch/run1.log" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$scratch/run1.log"; fail "first run exited with $rc"; }
for p in $pages; do
  if [ ! -f "$work/$p" ]; then
    fail "first run did not make ${p#./}"
    continue
  fi
  grep -q '<!-- HTML pre-processed by wox ' "$work/$p" || fail "${p#./} has no closing comment"
  grep -q '</html>' "$work/$p" || fail "${p#./} is cut short"
  # Nothing of wox's own markup may be left in a finished page.
  if grep -E -q '<(SET|USE|FILE|IF|ELSE|/IF|BLOCK|DEF|ALTTEXT|OPT|NAVLINK|EVENT)[ >]|\$\{' "$work/$p"; then
    fail "${p#./} still holds wox markup"
  fi
done
[ -z "$(ls -A "$scratch/tmp")" ] || fail "temporary files left in TEMP: $(ls -A "$scratch/tmp")"

run >"$scratch/run2.log" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$scratch/run2.log"; fail "second run exited with $rc"; }
uptodate=$(grep -c '^wox: File ".*" is completely up to date\.$' "$scratch/run2.log")
[ "$uptodate" -eq "$(echo "$pages" | wc -l)" ] ||
  fail "second run found $uptodate pages up to date, not all of: $(echo $pages)"
if grep -q 'Processing file' "$scratch/run2.log"; then
  fail "second run processed a page again"
fi

[ $status -eq 0 ] && echo "installed into $prefix; site built and up to date on the second run"
exit $status
