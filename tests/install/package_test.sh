#!/usr/bin/env bash
# package_test.sh CMAKE CPACK SOURCE_DIR SCRATCH
#
# Makes the Debian package as a packager does: a Release build of SOURCE_DIR
# in SCRATCH, with a maintainer of its own and a group-writable umask, then
# `cpack -G DEB`. The package must pass lintian with no error and no
# warning, carry the fields and documents it is made with, hold a stripped
# and hardened wox, and that wox, unpacked, must build the packaged example
# site. Without lintian the other checks still run and the test is then
# skipped (exit 77).
set -u
cmake=$1 cpack=$2 source=$3 scratch=$4
status=0
fail() { echo "FAIL: $*"; status=1; }
. "$(dirname "$0")/site_check.sh"

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
build=$scratch/build
maintainer="Pat Packager <pat@example.net>"
umask 002

step() {
  local log=$scratch/$1.log
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "FAIL: $*"
    exit 1
  fi
}
step configure "$cmake" -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWOX_TESTS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "-DWOX_PACKAGE_MAINTAINER=$maintainer"
step build "$cmake" --build "$build" -j 4
step cpack sh -c 'cd "$1" && "$2" -G DEB' cpack "$build" "$cpack"
grep -i -B1 -A3 'warning' "$scratch/cpack.log" && fail "cpack warned while making the package"

debs=$(ls "$build"/wox_*.deb 2>/dev/null)
if [ "$(echo "$debs" | wc -w)" -ne 1 ]; then
  echo "FAIL: cpack made not one package but: $debs"
  exit 1
fi
deb=$debs
echo "package: $deb"

# The control fields.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
while IFS='|' read -r field want; do
  got=$(dpkg-deb -f "$deb" "$field")
  [ "$got" = "$want" ] || fail "field $field is \"$got\", not \"$want\""
done <<FIELDS
Package|wox
Version|$version
Maintainer|$maintainer
Section|web
Priority|optional
Architecture|$(dpkg --print-architecture)
FIELDS
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -E -q '(^|, )libc6 \(>= [0-9.]+\)' ||
  fail "Depends is \"$depends\", without libc6 and its version (dpkg-shlibdeps, from dpkg-dev, computes it)"

# The unpacked package.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/wox
wox=$root/usr/bin/wox
[ -x "$wox" ] || { echo "FAIL: the package holds no usr/bin/wox"; exit 1; }
if [ "$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l- -S Version)" != "$version" ]; then
  fail "the changelog's latest entry is not for version $version"
fi
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$doc/copyright" ||
  fail "the copyright file is not in the machine-readable format"
# The licence in the copyright file is the one in LICENSE, word for word.
words() { tr -s ' \n' '\n\n' | grep -v '^\.\?$'; }
licence=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | words)
copyright=$(sed -n '/^ Permission is hereby granted/,/^$/p' "$doc/copyright" | words)
[ -n "$licence" ] && [ "$licence" = "$copyright" ] ||
  fail "the licence text in the copyright file differs from LICENSE"

# wox is stripped and built with the hardening flags: read-only relocations
# bound at load time, stack canaries, and checked libc calls.
sections=$(readelf -SW "$wox")
echo "$sections" | grep -q ' \.symtab ' && fail "usr/bin/wox is not stripped"
echo "$sections" | grep -q ' \.comment ' && fail "usr/bin/wox keeps its .comment section"
readelf -lW "$wox" | grep -q GNU_RELRO || fail "usr/bin/wox has no read-only relocations (-z relro)"
readelf -dW "$wox" | grep -q 'BIND_NOW' || fail "usr/bin/wox is not bound at load time (-z now)"
imports=$(readelf --dyn-syms -W "$wox")
echo "$imports" | grep -q ' __stack_chk_fail' || fail "usr/bin/wox has no stack protector"
echo "$imports" | grep -E -q ' __[a-z]+_chk' || fail "usr/bin/wox calls no checked libc function (_FORTIFY_SOURCE)"

# The packaged wox builds the packaged site.
cp -R "$doc/examples/site" "$scratch/site"
check_site_builds "$wox" "$scratch/site" "$scratch"

if ! command -v lintian >/dev/null; then
  [ $status -eq 0 ] || exit 1
  echo "SKIP: lintian is not installed (apt-get install lintian)"
  exit 77
fi
lintian --pedantic --display-info --display-experimental --no-override \
  --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1
rc=$?
cat "$scratch/lintian.log"
[ $rc -eq 0 ] || fail "lintian exited with $rc"
grep -q '^[EW]: ' "$scratch/lintian.log" && fail "lintian reports errors or warnings"

[ $status -eq 0 ] && echo "package made, lintian clean, packaged wox builds the site"
exit $status
