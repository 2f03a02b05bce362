#!/usr/bin/env bash
# Builds sites one page at a time (-JOBS=1) and with several pages at once
# (-JOBS=N and the default), each from its own fresh copy, and checks that
# every run gives the same standard output, standard error, both streams
# together, exit code and files (names, modes and bytes), temporary files
# included. The sites: the example site, and one whose pages change what
# later pages inherit (delimiters, message threshold, search path, options
# on response-file lines) or leave an IF open that ends with the page, read
# what earlier pages wrote, run commands, nest response files, and end with
# a failing page.
# Usage: parallel_test.sh WOX EXAMPLES SCRATCH
set -euo pipefail
wox=$1 examples=$2 scratch=$3

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"

# The settings site: SETTINGS_PAGES pages in a response file with options on
# some lines, a nested directory-form response file, and extra lines.
make_settings_site() {
  local site=$1 pages=$2 failing=$3
  mkdir -p "$site/dir1" "$site/dir2" "$site/sub"
  echo '<p>part from dir1</p>' >"$site/dir1/sp.inc"
  echo '<p>part from dir2</p>' >"$site/dir2/sp.inc"
  echo '<SET SHARED="from wox.def"><BLOCK CARD><div class=card><USE WHAT></div></BLOCK>' \
    >"$site/wox.def"
  {
    echo '; pages that change what later pages inherit'
    for ((i = 1; i <= pages; i++)); do
      case $i in
        7) echo "-CONDENSE" ;;
        13) echo "p$i.src p$i.htm -NODEPEND -QUIET" ;;
        19) echo "p$i.src p$i.htm -VERBOSE extra.htm" ;;
        25) echo "sub/" ;;
        32) echo "p31.src dup.htm" ;;
      esac
      [ "$i" -ne 13 ] && [ "$i" -ne 19 ] && echo "p$i.src p$i.htm"
    done
    # dup.htm is now newer than p33.src: up to date, unless built ahead.
    ((pages > 33)) && echo "p33.src dup.htm -DEPEND"
    [ "$failing" = yes ] && echo "missing.src missing.htm" && echo "after.src after.htm"
  } >"$site/wox.rsp"
  for ((i = 1; i <= pages; i++)); do
    {
      if ((i > 5 && i <= 9)); then echo "[SET N=$i]"; else echo "<SET N=$i>"; fi
      case $i in
        5) echo '<OPT DELIM=SQUARE>' ;;
        9) echo '[OPT DELIM=HTML]' ;;
        11) echo '<OPT QUIET>' ;;
        15) echo '<OPT VERBOSE>' ;;
        17) echo '<FILE SEARCH="dir1">' ;;
        21) echo '<FILE SEARCH="dir2">' ;;
        23) echo '<IF NOT N=0>left open' ;;
        24) echo '<IF N=24>closed in its page</IF>' ;;
        27) echo '<FILE INCLUDE=p3.htm>' ;;
        29) echo '<FILE EXECUTE="echo made by page 29 >made.inc" REDIRECT>' ;;
        30) echo '<FILE INCLUDE=made.inc>' ;;
        32) echo '<FILE INCLUDE=p31.htm>' ;;
        33) echo '<FILE SEARCH>' ;;
      esac
      if ((i == 9)); then
        echo '<p>Page <USE N> back to angle brackets</p>'
      elif ((i >= 5 && i < 9)); then
        # wox.def reads with the square delimiters too: its macros are not set.
        echo '[p]Page [USE N] in square card[/p]'
      else
        echo '<p>Page <USE N> with <USE SHARED></p>'
        echo '<USE CARD WHAT="card ${N}">'
        echo '<FILE INCLUDE=part.inc>'
        ((i >= 17 && i < 33)) && echo '<FILE INCLUDE=sp.inc>'
      fi
      echo '<img src="images/crest.png">'
    } >"$site/p$i.src"
  done
  if [ "$failing" = yes ]; then echo '<p>after</p>' >"$site/after.src"; fi
  echo '<p>no part here</p>' >"$site/part.inc"
  printf 's1.src s1.htm\ns2.src s2.htm\n' >"$site/sub/wox.rsp"
  cp "$site/wox.def" "$site/sub/"
  echo '<p>sub one <USE SHARED></p>' >"$site/sub/s1.src"
  echo '<FILE INCLUDE=../p2.htm>' >"$site/sub/s2.src"
  mkdir -p "$site/images"
  cp "$examples/site/images/crest.png" "$site/images/"
}

# The files of a tree, one line each: type, mode, size, checksum and name.
# A build log holds the copy's own directory, inodes and times: it is
# compared with those taken out, entry by entry and in order.
tree_of() {
  local top
  top=$(cd "$1" && pwd)
  (cd "$1" && find . -mindepth 1 -printf '%y %m %s %p\n' | sort -k4 | while read -r type mode size name; do
    if [ "${name##*/}" = .wox_log ]; then
      sum=$(sed -E "s#$top##g; s/ [0-9a-f]{6,}//g" "$name" | md5sum | cut -c1-32)
      size=-
    elif [ "$type" = f ]; then sum=$(md5sum <"$name" | cut -c1-32); else sum=-; fi
    echo "$type $mode $size $sum $name"
  done)
}

# Temporary names are random in every run, sequential or not.
mask() { sed -E 's#/tmp/wox[A-Za-z0-9]{6}#/tmp/woxXXXXXX#g' "$1"; }

# Runs wox in a fresh copy of the site with the given options; keeps
# stdout, stderr, both streams together, the exit code and the tree.
run_copy() {
  local site=$1 name=$2
  shift 2
  local copy=$scratch/$name
  rm -rf "$copy"
  mkdir -p "$copy/tmp"
  cp -a "$site" "$copy/site"
  (cd "$copy/site" && TEMP=$copy/tmp "$wox" "$@" >"$copy/stdout" 2>"$copy/stderr" </dev/null
    echo $? >"$copy/code") || true
  rm -rf "$copy/site2"
  cp -a "$site" "$copy/site2"
  (cd "$copy/site2" && TEMP=$copy/tmp "$wox" "$@" >"$copy/both" 2>&1 </dev/null) || true
  rm -rf "$copy/site2"
  tree_of "$copy/site" >"$copy/tree"
  ls -A "$copy/tmp" >"$copy/temporaries"
  for stream in stdout stderr both; do
    mask "$copy/$stream" | sed "s#$copy#COPY#g" >"$copy/$stream.masked"
  done
}

compare_runs() {
  local label=$1 sequential=$2 parallel=$3
  for part in code tree temporaries stdout.masked stderr.masked both.masked; do
    if ! cmp -s "$scratch/$sequential/$part" "$scratch/$parallel/$part"; then
      diff "$scratch/$sequential/$part" "$scratch/$parallel/$part" | head -20
      fail "$label: $part differs between $sequential and $parallel"
    fi
  done
}

check_site() {
  local label=$1 site=$2
  shift 2
  run_copy "$site" "$label-seq" -JOBS=1 "$@"
  for jobs in -JOBS=2 -JOBS=5 -JOBS; do
    run_copy "$site" "$label$jobs" "$jobs" "$@"
    compare_runs "$label" "$label-seq" "$label$jobs"
  done
  run_copy "$site" "$label-default" "$@"
  compare_runs "$label" "$label-seq" "$label-default"
}

# The example site, as its own response file builds it; again with nothing
# to do; and with GNU messages on standard error.
example=$scratch/example/site
mkdir -p "$scratch/example"
cp -r "$examples/site" "$example"
find "$example" -name '*.htm' -delete
check_site example "$example" @wox.rsp
(cd "$example" && "$wox" -JOBS=1 @wox.rsp >/dev/null)
check_site example-uptodate "$example" @wox.rsp
check_site example-gnu "$example" -NODEPEND -MSGFORMAT=GNU @wox.rsp

# The settings site: first whole, then with a failing page near the end.
make_settings_site "$scratch/settings/site" 36 no
grep -q . "$scratch/settings/site/p36.src" || fail "settings site not made"
check_site settings "$scratch/settings/site" @wox.rsp
grep -q 'part from dir1' "$scratch/settings-seq/site/p19.htm" || fail "search path not inherited"
grep -q 'part from dir2' "$scratch/settings-seq/site/p22.htm" || fail "search path not inherited"
grep -q 'square card' "$scratch/settings-seq/site/p7.htm" || fail "delimiters not inherited"
grep -q 'made by page 29' "$scratch/settings-seq/site/p30.htm" || fail "command output not read"
grep -q '^\[\*\] p23.src line 2: IF block opened here is not closed' "$scratch/settings-seq/stdout" ||
  fail "no warning of the IF left open in page 23"
grep -q 'closed in its page' "$scratch/settings-seq/site/p24.htm" || fail "page 24 lost its IF"
[ "$(cat "$scratch/settings-seq/code")" = 0 ] || fail "settings site failed: $(cat "$scratch/settings-seq/stdout")"

make_settings_site "$scratch/failing/site" 12 yes
check_site failing "$scratch/failing/site" @wox.rsp
[ "$(cat "$scratch/failing-seq/code")" = 1 ] || fail "the failing page did not fail the run"
[ ! -e "$scratch/failing-seq/site/after.htm" ] || fail "a page after the failing one was built"

# A line too long and lines after an empty one end the file in the batch's
# turn, after the pages before them.
lines=$scratch/lines/site
make_settings_site "$lines" 8 no
{ cat "$lines/wox.rsp"; printf 'p1.src %5000s\n' x; } >"$lines/long.rsp"
{ cat "$lines/wox.rsp"; printf '\np2.src again.htm\n'; } >"$lines/empty.rsp"
check_site long "$lines" @long.rsp
check_site empty "$lines" @empty.rsp
grep -q 'line longer than 4096' "$scratch/long-seq/stdout" || fail "no error for the long line"

echo "parallel builds gave the sequential results on every site"
