#!/usr/bin/env bash
# A page reads a file that an earlier page of the same response file
# writes (anew, or over an older one), under another spelling of its name:
# through a symlink and "..",
# "./", "//", an absolute name, a symlinked directory, a hard link, or a
# directory renamed by an earlier page's command. Built one page at a time
# and with pages built ahead, every run gives the same pages byte for
# byte, the same console and exit code, and each reader holds the text the
# writer made (or, for the hard link, the text its inode kept).
# Usage: spellings_test.sh WOX SCRATCH
set -euo pipefail
wox=$1 scratch=$2

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"

make_site() {
  local site=$1
  mkdir -p "$site/real/sub" "$site/out" "$site/d1"
  ln -s real/sub "$site/link"
  ln -s out "$site/alias"
  echo old >"$site/real/new.inc"
  echo old >"$site/out/x.inc"
  echo old >"$site/d1/y.inc"
  ln "$site/out/x.inc" "$site/hard.inc"
  echo new >"$site/gen.src"
  echo '<FILE EXECUTE="mv d1 d2 && echo moved >d2/y.inc" REDIRECT>' >"$site/mover.src"
  local top
  top=$(cd "$site" && pwd)
  # reader NAME INCLUDE: a page that shows what the include holds.
  reader() { printf '<P>%s:<FILE INCLUDE="%s"></P>\n' "$1" "$2" >"$site/$1.src"; }
  reader dotdot link/../new.inc
  reader fresh link/../fresh.inc
  reader freshalias alias/fresh.inc
  reader dot ./out/./x.inc
  reader slashes out//x.inc
  reader absolute "$top/out/x.inc"
  reader aliased alias/x.inc
  reader hard hard.inc
  reader moved d2/y.inc
  {
    echo "gen.src real/new.inc"
    echo "gen.src out/x.inc"
    echo "gen.src real/fresh.inc"
    echo "gen.src out/fresh.inc"
    for page in dotdot fresh freshalias dot slashes absolute aliased hard; do
      echo "$page.src $page.htm"
    done
    echo "mover.src mover.htm"
    echo "moved.src moved.htm"
  } >"$site/wox.rsp"
}

# The files of a tree (links as links), with their bytes' checksums.
tree_of() {
  (cd "$1" && find . -mindepth 1 ! -name .wox_log -printf '%y %p %l\n' | sort |
    while read -r type name target; do
      if [ "$type" = f ]; then sum=$(md5sum <"$name" | cut -c1-32); else sum=-; fi
      echo "$type $name $target $sum"
    done)
}

runs=("-JOBS=1" "-JOBS=4" "")
for jobs in "${runs[@]}"; do
  name=run${jobs:-default}
  # Every run in a fresh site at the same place: the absolute name is the
  # same in each.
  site=$scratch/site
  rm -rf "$site"
  make_site "$site"
  set +e
  # shellcheck disable=SC2086
  (cd "$site" && "$wox" -NODEPEND $jobs @wox.rsp) >"$scratch/$name.out" 2>&1
  echo $? >"$scratch/$name.code"
  set -e
  tree_of "$site" >"$scratch/$name.tree"
  # Temporary names are random in every run, sequential or not.
  sed -E 's#/tmp/wox[A-Za-z0-9]{6}#/tmp/woxXXXXXX#g' "$scratch/$name.out" >"$scratch/$name.console"
  cp -a "$site" "$scratch/$name"
done

expect() {
  local page=$1 text=$2
  grep -q "^<P>$page:$text" "$scratch/run-JOBS=1/$page.htm" ||
    fail "$page.htm holds $(head -c 60 "$scratch/run-JOBS=1/$page.htm")"
}
expect dotdot new
expect fresh new
expect freshalias new
expect dot new
expect slashes new
expect absolute new
expect aliased new
expect hard old
expect moved moved
[ "$(cat "$scratch/run-JOBS=1.code")" = 0 ] || fail "the sequential run failed"

for name in run-JOBS=4 rundefault; do
  for part in code tree console; do
    cmp -s "$scratch/run-JOBS=1.$part" "$scratch/$name.$part" || {
      diff "$scratch/run-JOBS=1.$part" "$scratch/$name.$part" | head -20
      fail "$name: the $part differs from the sequential run's"
    }
  done
done
echo "spellings: every run gave the sequential pages"
