#!/usr/bin/env bash
# A disk that is nearly full, and one that runs out of inodes: a site built
# one page at a time and with pages built ahead gives the same pages, the
# same console and the same exit code, and no page that was whole before is
# lost or cut. Each run has a tmpfs of its own in a mount namespace of its
# own; without the right to make one the test is skipped (77).
# Usage: fulldisk_test.sh WOX SCRATCH
set -euo pipefail
PAGES=400

fail() { echo "FAIL: $*"; exit 1; }

# Called again inside the namespace: --inside WOX SCRATCH OPTIONS STEP NAME JOBS.
inside=no
if [ "${1:-}" = --inside ]; then
  inside=yes
  shift
fi
wox=$1 scratch=$2
[ -n "$scratch" ] && [ "$scratch" != / ] || fail "no scratch directory"

if [ "$inside" = no ]; then
  rm -rf "$scratch"
  mkdir -p "$scratch"
fi
if [ "$inside" = no ] && ! unshare -m --propagation private true 2>/dev/null; then
  echo "no mount namespace here: skipped"
  exit 77
fi

# Runs the rest of this script's work (the function named) inside a
# private mount namespace, with a tmpfs of the options given at $scratch/mnt.
in_tmpfs() {
  local options=$1 step=$2 name=$3 jobs=$4
  mkdir -p "$scratch/mnt"
  unshare -m --propagation private bash "$0" --inside "$wox" "$scratch" "$options" "$step" \
    "$name" "$jobs"
}

make_site() {
  local site=$1
  mkdir -p "$site"
  printf '%08000d\n' 0 >"$site/part.inc"
  : >"$site/wox.rsp"
  for ((i = 0; i < PAGES; i++)); do
    printf '<P>page %d</P>\n<FILE INCLUDE=part.inc>\n</BODY>\n' "$i" >"$site/p$i.src"
    echo "p$i.src p$i.htm" >>"$site/wox.rsp"
  done
}

# What a run left: exit code, console, and each page's state. The console
# is kept off the full file system, where its own writes would be cut at a
# point that depends on timing.
record() {
  local site=$1 name=$2 code=$3
  echo "$code" >"$scratch/$name.code"
  sed -E 's#/tmp/wox[A-Za-z0-9]{6}#/tmp/woxXXXXXX#g' "$scratch/$name.raw" >"$scratch/$name.console"
  for ((i = 0; i < PAGES; i++)); do
    if [ ! -e "$site/p$i.htm" ]; then
      echo "p$i missing"
    elif [ "$(tail -c 9 "$site/p$i.htm" | od -An -c | tr -d ' \n')" != '</BODY>\r\n' ]; then
      echo "p$i cut"
    else
      echo "p$i $(md5sum <"$site/p$i.htm" | cut -c1-32)"
    fi
  done >"$scratch/$name.pages"
  find "$site" -name '.*.wox-*' | wc -l >"$scratch/$name.debris"
}

# Full disk: every page built with room to spare, then the room cut to
# 300 KB more than the site holds, the include changed and the site built
# again.
full_disk() {
  local site=$1 name=$2 jobs=$3
  make_site "$site"
  (cd "$site" && "$wox" -QUIET -JOBS=1 @wox.rsp >/dev/null) || fail "the first build failed"
  local used
  used=$(df -B1 --output=used "$scratch/mnt" | tail -1)
  mount -o remount,size=$((used + 300 * 1024)) "$scratch/mnt"
  printf '%08000d\n' 1 >"$site/part.inc"
  set +e
  # shellcheck disable=SC2086
  (cd "$site" && "$wox" -QUIET $jobs @wox.rsp) >"$scratch/$name.raw" 2>&1
  local code=$?
  set -e
  record "$site" "$name" "$code"
}

# Few inodes: a fresh site, with room for about a quarter of its pages.
few_inodes() {
  local site=$1 name=$2 jobs=$3
  make_site "$site"
  set +e
  # shellcheck disable=SC2086
  (cd "$site" && "$wox" -QUIET $jobs @wox.rsp) >"$scratch/$name.raw" 2>&1
  local code=$?
  set -e
  record "$site" "$name" "$code"
}

if [ "$inside" = yes ]; then
  options=$3 step=$4 name=$5 jobs=$6
  mount -t tmpfs -o "$options" tmpfs "$scratch/mnt"
  "$step" "$scratch/mnt/site" "$name" "$jobs"
  exit 0
fi

# The inodes a fresh site takes, and a quarter of its pages more.
inodes=$((PAGES + 3 + PAGES / 4))
for jobs in -JOBS=1 -JOBS=4 -JOBS; do
  in_tmpfs size=64m full_disk "full$jobs" "$jobs"
  in_tmpfs "size=64m,nr_inodes=$inodes" few_inodes "inodes$jobs" "$jobs"
done

for test in full inodes; do
  for jobs in -JOBS=4 -JOBS; do
    for part in code console pages; do
      cmp -s "$scratch/$test-JOBS=1.$part" "$scratch/$test$jobs.$part" || {
        diff "$scratch/$test-JOBS=1.$part" "$scratch/$test$jobs.$part" | head -10
        fail "$test $jobs: the $part differs from the one-page-at-a-time run's"
      }
    done
    [ "$(cat "$scratch/$test$jobs.debris")" = 0 ] || fail "$test $jobs left temporary files"
  done
  ! grep -q -E ' (missing|cut)$' "$scratch/full-JOBS=1.pages" || fail "a page was lost or cut"
done
grep -q . "$scratch/inodes-JOBS=1.pages"
echo "full disk: $(cat "$scratch/full-JOBS=1.code"), inodes: $(grep -vc missing "$scratch/inodes-JOBS=1.pages") pages built, alike in every run"
