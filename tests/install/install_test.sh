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
. "$(dirname "$0")/site_check.sh"

# gunzip_same GZ FILE: GZ holds FILE's bytes, compressed as Debian wants
# (gzip -n: no file name and no time stamp in the header).
gunzip_same() {
  if [ ! -f "$1" ]; then
    fail "${1#$prefix/} is not installed"
  elif ! gzip -dc "$1" | cmp -s - "$2"; then
    fail "${1#$prefix/} does not hold ${2#$source/}"
  elif [ "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' ')" != 0000000000 ]; then
    fail "${1#$prefix/} has a name or a time stamp in its gzip header"
  fi
}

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
gunzip_same "$prefix/share/man/man1/wox.1.gz" "$source/docs/wox.1"
gunzip_same "$docdir/changelog.gz" "$source/packaging/changelog"
cmp -s "$source/packaging/copyright" "$docdir/copyright" || fail "share/doc/wox/copyright missing or different"

# Every file the installed readme links to or shows is installed beside it.
for target in $(grep -o '](<*[^)>]*' "$docdir/README.md" | sed 's/^](<*//'); do
  case $target in
    *://* | mailto:* | '#'*) continue ;;
  esac
  [ -e "$docdir/${target%%#*}" ] || fail "the installed README.md points at $target, which is not installed"
done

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

# Build a copy of the installed site with the installed wox.
cp -R "$isite" "$scratch/site"
check_site_builds "$prefix/bin/wox" "$scratch/site" "$scratch"

# The tree of the same site is installed without what a build leaves, and
# "wox" alone in a copy of it builds every page and copies its files.
itree=$docdir/examples/tree
[ -f "$itree/wox.site" ] || fail "examples/tree is not installed"
[ -e "$itree/public" ] && fail "examples/tree/public was installed"
cp -R "$itree" "$scratch/tree"
(cd "$scratch/tree" && "$prefix/bin/wox" >"$scratch/tree.log" 2>&1) ||
  { cat "$scratch/tree.log"; fail "wox in a copy of the installed examples/tree failed"; }
for p in $(cd "$scratch/tree/src" && find . -name '*.src' | sed 's/\.src$/.htm/') ./css/site.css; do
  [ -f "$scratch/tree/public/$p" ] || fail "wox in examples/tree did not make public/${p#./}"
done

# The make and ninja examples are installed beside the site, and run the
# wox found on PATH: a copy of the three builds every page with make (or
# ninja), and a second make finds nothing to do and prints no wox line.
for example in make/Makefile ninja/build.ninja; do
  [ -f "$docdir/examples/$example" ] || fail "examples/$example is not installed"
done
grep -qx 'WOX ?= wox' "$docdir/examples/make/Makefile" ||
  fail "the installed Makefile does not run the wox on PATH"
grep -qx 'wox = wox' "$docdir/examples/ninja/build.ninja" ||
  fail "the installed build.ninja does not run the wox on PATH"
examples=$scratch/examples
cp -R "$docdir/examples" "$examples"
# A page is dated just before its build began on the file system's coarse
# clock: a build in the very tick its files were copied would build again.
sleep 0.05
tool_pages=$(cd "$examples/site" && find . -name '*.src' | wc -l)
if ! PATH=$prefix/bin:$PATH make -C "$examples/make" >"$scratch/make1.log" 2>&1; then
  cat "$scratch/make1.log"
  fail "make in the installed examples failed"
fi
made=$(cd "$examples/site" && find . -name '*.htm' | wc -l)
[ "$made" -eq "$tool_pages" ] || fail "make built $made of the $tool_pages pages"
PATH=$prefix/bin:$PATH make -s -C "$examples/make" >"$scratch/make2.log" 2>&1
[ -s "$scratch/make2.log" ] && fail "a second make printed: $(cat "$scratch/make2.log")"
if command -v ninja >/dev/null; then
  rm -f "$examples"/site/*.htm "$examples"/site/*/*.htm
  if ! (cd "$examples/ninja" && PATH=$prefix/bin:$PATH ninja >"$scratch/ninja.log" 2>&1); then
    cat "$scratch/ninja.log"
    fail "ninja in the installed examples failed"
  fi
  made=$(cd "$examples/site" && find . -name '*.htm' | wc -l)
  [ "$made" -eq "$tool_pages" ] || fail "ninja built $made of the $tool_pages pages"
fi

[ $status -eq 0 ] && echo "installed into $prefix; site built and up to date on the second run"
exit $status
