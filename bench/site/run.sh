#!/usr/bin/env bash
# wox beside Hugo on the same generated site, in one run.
#
# For each size (1,000 and 10,000 pages by default; 100,000 when asked) it
# generates a site in the shape of
# the example site (bench/site/sitegen.cpp, fixed seed: ten sections of
# pages that include the shared header and footer, run the NAVLINK metatags,
# replay the BOOK block three times, run EVENT, show a picture and hold about
# 4 KB of text; half the pages of a section include its sidebar) and its
# Hugo twin (bench/site/hugo: config, layouts, shortcodes; imageConfig
# sizes the pictures). Then it checks that both trees hold the same pages
# with the same visible text, that wox's parallel build (when this wox has
# -JOBS) writes the same bytes as its sequential one, that a second build
# finds every page up to date, and that touching one section's sidebar
# rebuilds exactly the pages that include it. Finally
# hyperfine times, side by side: Hugo's build, wox's full build (outputs
# removed before each run), wox's build with nothing to do, and wox's build
# after the sidebar was touched, each wox case also with -JOBS when that is
# accepted; with ninja installed, ninja running one wox per page with
# dependency files (its pages checked to be wox @'s bytes), ninja with
# nothing to do, and the same graph with cp in place of wox (the floor of
# a driver that starts a shell per page); with make installed, the same
# three laid out as examples/make (a Makefile including each page's
# dependency file). The same site is also generated with every page in one
# directory (sitegen --flat, and its Hugo twin in one content section),
# checked the same way, and its full builds timed beside the others. In
# that directory, one page built by one wox process (the command line the
# make and ninja examples run) is timed beside cat of the same page, once
# where the build log holds the whole site's records and once in a fresh
# directory. Every site build runs under GNU time, so that the medians of
# both wall time (hyperfine) and CPU time (user + system) are reported, and
# the largest resident set of each. Above 10,000 pages only the parallel
# wox builds are timed (no sequential, ninja or make rows), with fewer runs.
#
# The report goes to bench/SITE.md (bench/run.sh writes bench/RESULTS.md;
# each script owns its file). The exit status is 1 when a target fails.
#
# Environment: WOX_SITE_DIR (scratch, default /tmp/wox-site),
# WOX_SITE_RUNS_1000 (timed runs at 1,000 pages, default 5),
# WOX_SITE_RUNS_10000 (at 10,000 pages, default 3),
# WOX_SITE_RUNS_100000 (at 100,000 pages and other sizes above 10,000,
# default 2), WOX_SITE_ONE_PAGE_RUNS (runs of each one-page command,
# default 200), WOX_SITE_SIZES (the sizes, default "1000 10000"; add 100000
# for the largest rows and targets).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/site
work=${WOX_SITE_DIR:-/tmp/wox-site}
sizes=${WOX_SITE_SIZES:-"1000 10000"}
build=$root/build-bench
results=$root/bench/SITE.md
cores=$(nproc 2>/dev/null || echo 2)
touched_section=sec03
one_page_runs=${WOX_SITE_ONE_PAGE_RUNS:-200}
timed="/usr/bin/time -f '%e %U %S %M' -a -o" # wall user system peak-KB, appended
export TZ=UTC # wox and Hugo print the pages' dates in the same zone

log() { printf '== %s\n' "$*" >&2; }
die() {
  printf 'bench/site/run.sh: %s\n' "$*" >&2
  exit 2
}

runs_for() {
  case $1 in
    1000) echo "${WOX_SITE_RUNS_1000:-5}" ;;
    10000) echo "${WOX_SITE_RUNS_10000:-3}" ;;
    *)
      if [ "$1" -gt 10000 ]; then
        echo "${WOX_SITE_RUNS_100000:-2}"
      else
        echo "${WOX_SITE_RUNS_10000:-3}"
      fi
      ;;
  esac
}

# Sizes above 10,000 pages time only what the largest rows need: the
# sequential builds and the build tools are timed up to 10,000 pages.
all_rows() { [ "$1" -le 10000 ]; }

# shellcheck source=bench/tools.sh
source "$root/bench/tools.sh"

install_tools() { install_missing hugo hyperfine ninja=ninja-build make /usr/bin/time=time g++ cmake jq; }

build_tools() {
  build_wox "$root" "$build" "$cores"
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/sitegen" "$here/sitegen.cpp"
}

# -JOBS is taken only when a one-page build with it exits with 0 and does
# not warn about an unknown option (an unknown option is only a warning).
jobs_ok=0
sequential_opts="" # a wox with -JOBS builds in parallel by default: -JOBS=1 then
probe_jobs() {
  local dir=$work/probe
  rm -rf "$dir"
  mkdir -p "$dir"
  echo '<P>probe</P>' >"$dir/page.src"
  echo 'page.src page.htm' >"$dir/probe.rsp"
  if (cd "$dir" && "$wox" -JOBS @probe.rsp >probe.log 2>&1) &&
    ! grep -q 'unknown option' "$dir/probe.log" && [ -f "$dir/page.htm" ]; then
    jobs_ok=1
    sequential_opts=-JOBS=1
    log "wox accepts -JOBS: parallel builds are timed too"
  else
    log "wox does not accept -JOBS: parallel builds are not available"
  fi
}

# Whether this wox builds a site tree (-SITE=SRC -OUTPUT=DIR): then the
# "site tree:" rows are timed too.
site_ok=0
probe_site() {
  local dir=$work/probe
  mkdir -p "$dir/tree/src"
  echo '<P>probe</P>' >"$dir/tree/src/page.src"
  if (cd "$dir/tree" && "$wox" -SILENT -SITE=src -OUTPUT=public >../site.log 2>&1) &&
    [ -f "$dir/tree/public/page.htm" ]; then
    site_ok=1
    log "wox builds site trees: the site tree rows are timed too"
  fi
}

# Whether this wox keeps a page's file when a build gives it the same
# bytes (then the check that -NODEPEND rewrites nothing is made).
nodepend_keeps=0
probe_keeps() {
  local dir=$work/probe before
  (cd "$dir" && "$wox" -SILENT page.src page.htm) || return 0
  before=$(stat -c %i "$dir/page.htm")
  (cd "$dir" && "$wox" -SILENT -NODEPEND page.src page.htm) || return 0
  if [ "$(stat -c %i "$dir/page.htm")" = "$before" ]; then
    nodepend_keeps=1
    log "wox keeps pages whose bytes did not change: checked on every size"
  fi
}

# A build tool driving one wox per page: build.ninja in the wox tree, each
# page built in its section's directory (where its wox.def belongs) with
# its dependency file, as examples/ninja does; and floor.ninja, the same
# graph with cp in place of wox, which is what ninja and its shell cost:
# its command writes a one-line dependency file with the shell's own echo
# and then becomes cp (named by its path, as wox is), so that ninja reads
# and logs a dependency file per page there too and the shell starts one
# program, as for wox.
ninja_files() { # dir
  local tree=$1/wox page section name
  {
    echo "rule page"
    echo "  command = '$wox' -SILENT -NODEPEND -DEPFILE -DIRECTORY=\$dir \$name.src \$name.htm"
    echo "  depfile = \$out.d"
    echo "  deps = gcc"
    (cd "$tree" && find . -path './sec*/*.src' | sort) | while read -r page; do
      page=${page#./} section=${page%%/*} name=${page#*/}
      name=${name%.src}
      printf 'build %s/%s.htm: page %s/%s.src\n  dir = %s\n  name = %s\n' \
        "$section" "$name" "$section" "$name" "$section" "$name"
    done
  } >"$tree/build.ninja"
  sed -e 's#^  command = .*#  command = echo "$out: $dir/$name.src" >$out.d \&\& exec '"$(command -v cp)"' $dir/$name.src $out#' \
    "$tree/build.ninja" >"$tree/floor.ninja"
}
ninja_build() { # dir, file, cpu log
  echo "cd '$1/wox' && $timed '$3' ninja -j$cores -f $2 >/dev/null"
}
remove_ninja_state() {
  echo "find '$1/wox' -name '*.htm' -delete && rm -f '$1/wox/.ninja_log' '$1/wox/.ninja_deps'"
}

# ninja's pages are the pages wox @ builds, byte for byte.
check_ninja_same() { # n
  local dir=$work/n$1 tree=$work/n$1/wox
  (cd "$tree" && "$wox" -SILENT @wox.rsp) || die "wox @ failed before the ninja check"
  (cd "$tree" && find . -name '*.htm' -exec md5sum {} + | sort -k2) >"$work/wox-pages.md5"
  eval "$(remove_ninja_state "$dir")"
  (cd "$tree" && ninja -j"$cores" -f build.ninja >"$work/ninja.log" 2>&1) ||
    die "ninja failed on $1 pages (see $work/ninja.log)"
  (cd "$tree" && find . -name '*.htm' -exec md5sum {} + | sort -k2) >"$work/ninja-pages.md5"
  cmp -s "$work/wox-pages.md5" "$work/ninja-pages.md5" ||
    die "ninja's pages differ from wox @'s on $1 pages"
  log "ninja's $1 pages are the bytes wox @ writes"
}

# The same driver laid out as examples/make: a Makefile in the wox tree
# with one pattern rule per section (each page built in its section's
# directory with its dependency file, which the Makefile includes), and
# floor.mk, the same graph with cp in place of wox (its -include finds no
# dependency files, as a full build's does).
make_files() { # dir
  local tree=$1/wox section
  {
    echo "# $(cd "$tree" && find . -mindepth 2 -maxdepth 2 -name '*.src' | wc -l) pages, one wox run each"
    echo "MAKEFLAGS += --no-builtin-rules"
    echo ".SUFFIXES:"
    # Bare where it can be, as the example's is: a quote would make make run
    # each page's command through a shell, which the cp of floor.mk, with
    # no quote, does not pay.
    case $wox in
      *[!A-Za-z0-9_./-]*) echo "WOX = '$wox'" ;;
      *) echo "WOX = $wox" ;;
    esac
    echo "FLAGS = -SILENT -NODEPEND -DEPFILE"
    echo
    echo "PAGES = \\"
    (cd "$tree" && find . -path './sec*/*.src' | sed -e 's#^\./##' -e 's#\.src$#.htm \\#' | LC_ALL=C sort)
    echo
    echo
    echo "all: \$(PAGES)"
    for section in $(cd "$tree" && ls -d sec* | LC_ALL=C sort); do
      echo
      echo "$section/%.htm: $section/%.src"
      printf '\t$(WOX) $(FLAGS) -DIRECTORY=%s $*.src $*.htm\n' "$section"
    done
    echo
    echo ".PHONY: all"
    echo
    echo "-include \$(PAGES:=.d)"
  } >"$tree/Makefile"
  sed -e 's#^\t\$(WOX) .*#\tcp $< $@#' "$tree/Makefile" >"$tree/floor.mk"
}
make_build() { # dir, file, cpu log
  echo "cd '$1/wox' && $timed '$3' make -j$cores -f $2 >/dev/null"
}
remove_make_state() {
  echo "find '$1/wox' \\( -name '*.htm' -o -name '*.htm.d' \\) -delete"
}

# make's pages are the pages wox @ builds, byte for byte, and a second make
# finds every page up to date.
check_make_same() { # n
  local dir=$work/n$1 tree=$work/n$1/wox
  (cd "$tree" && "$wox" -SILENT @wox.rsp) || die "wox @ failed before the make check"
  (cd "$tree" && find . -name '*.htm' -exec md5sum {} + | sort -k2) >"$work/wox-pages.md5"
  eval "$(remove_make_state "$dir")"
  (cd "$tree" && make -j"$cores" -f Makefile >"$work/make.log" 2>&1) ||
    die "make failed on $1 pages (see $work/make.log)"
  (cd "$tree" && find . -name '*.htm' -exec md5sum {} + | sort -k2) >"$work/make-pages.md5"
  cmp -s "$work/wox-pages.md5" "$work/make-pages.md5" ||
    die "make's pages differ from wox @'s on $1 pages"
  [ "$(cd "$tree" && find . -name '*.htm.d' | wc -l)" -eq "$1" ] ||
    die "make left no dependency file for some of the $1 pages"
  (cd "$tree" && make -q -f Makefile) || die "a second make finds pages out of date on $1 pages"
  log "make's $1 pages are the bytes wox @ writes"
}

# Both sites of one size: wox/ and hugo/, sources only, under $work/nN in
# sections, or with --flat under $work/fN in one directory.
make_site() { # n [--flat]
  local n=$1 dir=$work/n$1 example=$root/examples/site
  [ "${2:-}" = --flat ] && dir=$work/f$1
  log "generating $n pages in $dir"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$work/sitegen" ${2:-} "$n" "$dir"
  mkdir -p "$dir/wox/inc" "$dir/hugo/static"
  cp "$example/wox.def" "$dir/wox/"
  cp "$example/inc/header.inc" "$example/inc/footer.inc" "$dir/wox/inc/"
  cp -r "$example/images" "$dir/wox/"
  cp -r "$example/images" "$dir/hugo/static/"
  cp -r "$here/hugo/." "$dir/hugo/"
  # A style sheet no page reads: the file the "one asset changed" rows edit.
  mkdir -p "$dir/wox/css" "$dir/hugo/static/css"
  echo "p { margin: 0 }" >"$dir/wox/css/site.css"
  cp "$dir/wox/css/site.css" "$dir/hugo/static/css/"
  # The same sources as a site tree, built into public/ by wox -SITE=src:
  # a copy made before any build, so it holds sources only.
  if [ "${2:-}" != --flat ]; then
    mkdir -p "$dir/tree"
    cp -r "$dir/wox" "$dir/tree/src"
    cp "$dir/tree/src/inc/footer.inc" "$dir/tree/footer.inc.orig"
  fi
}

# The commands, as shell text: each runs under GNU time, which appends
# "wall user system peak-KB" to the log named.
wox_build() { # dir, options, cpu log
  echo "cd '$1/wox' && $timed '$3' '$wox' -QUIET $2 @wox.rsp >/dev/null"
}
hugo_build() { # dir, cpu log
  echo "$timed '$2' hugo --quiet --source '$1/hugo' --destination '$1/hugo-out'"
}
remove_wox_outputs() { echo "find '$1/wox' -name '*.htm' -delete"; }
site_build() { # dir, options, cpu log
  echo "cd '$1/tree' && $timed '$3' '$wox' -QUIET $2 -SITE=src -OUTPUT=public >/dev/null"
}
remove_site_outputs() { echo "rm -rf '$1/tree/public' '$1/tree/.wox_log'"; }
site_footer_change() { # dir
  echo "cp '$1/tree/footer.inc.orig' '$1/tree/src/inc/footer.inc' &&
    echo \"<p>Changed \$(date +%s%N)</p>\" >>'$1/tree/src/inc/footer.inc'"
}
asset_change() { # the style sheet of a tree
  echo "echo \"/* \$(date +%s%N) */\" >>'$1'"
}

# The site tree built by wox -SITE must hold the very pages wox @ wrote,
# its pictures and its style sheet, and a second build must find every
# page up to date and copy nothing.
check_site_tree() { # n, dir
  local n=$1 dir=$2 log=$work/site.log created current copied
  log "checking the site tree of $n pages"
  sh -c "$(remove_site_outputs "$dir")"
  (cd "$dir/tree" && "$wox" -QUIET -SITE=src -OUTPUT=public >"$log") || die "wox -SITE failed on $n pages"
  (cd "$dir/wox" && in_sections -name '*.htm' | LC_ALL=C sort) >"$work/site.pages"
  [ "$(wc -l <"$work/site.pages")" -eq "$n" ] || die "the wox @ tree does not hold $n pages"
  while read -r page; do
    cmp -s "$dir/wox/$page" "$dir/tree/public/$page" || die "site tree: $page is not the page wox @ writes"
  done <"$work/site.pages"
  cmp -s "$dir/wox/css/site.css" "$dir/tree/public/css/site.css" || die "site tree: the style sheet was not copied"
  cmp -s "$dir/wox/images/logo.gif" "$dir/tree/public/images/logo.gif" || die "site tree: the pictures were not copied"
  [ ! -e "$dir/tree/public/inc" ] || die "site tree: the includes were copied"
  (cd "$dir/tree" && "$wox" -QUIET -SITE=src -OUTPUT=public >"$log") || die "wox -SITE failed on $n pages"
  created=$(grep -c 'successfully created' "$log" || true)
  current=$(grep -c 'is completely up to date' "$log" || true)
  copied=$(grep -c '^wox: Copying' "$log" || true)
  [ "$created" -eq 0 ] && [ "$current" -eq "$n" ] && [ "$copied" -eq 0 ] ||
    die "site tree with nothing to do: $created pages written, $current of $n up to date, $copied files copied"
}

# The pages of each tree, as sorted SECTION/NAME lists: pages sit one
# directory down (a section's, or the one directory "all").
in_sections() { find . -mindepth 2 -maxdepth 2 "$@" | sed 's#^\./##'; }
wox_pages() { (cd "$1/wox" && in_sections -name 'p*.htm' | sed 's/\.htm$//' | LC_ALL=C sort); }
hugo_pages() { (cd "$1/hugo-out" && in_sections -name 'p*.html' | sed 's/\.html$//' | LC_ALL=C sort); }

# What a reader sees of a page: text without tags and comments, one word a
# line; and the pictures with their sizes, lower case and unquoted.
visible() {
  tr -d '\r' <"$1" | tr '\n' ' ' | sed -e 's/<!--[^>]*-->//g' -e 's/<[^>]*>/ /g' |
    tr -s ' \t' '\n\n' | grep -v '^$'
}
pictures() { grep -io '<img[^>]*>' "$1" | tr 'A-Z' 'a-z' | tr -d '"'; }

sums() { (cd "$1/wox" && in_sections -name '*.htm' | LC_ALL=C sort | tr '\n' '\0' | xargs -0 md5sum); }

# Builds both sites once and fails unless they hold the same N pages, a
# sample of which shows the same text and the same picture sizes, and
# unless -JOBS writes the very same outputs as a sequential build.
check_trees() { # n, dir
  local n=$1 dir=$2 scratch=$work/scratch
  log "checking the two trees of $n pages in $dir"
  sh -c "$(remove_wox_outputs "$dir")"
  sh -c "$(wox_build "$dir" "$sequential_opts" "$scratch.cpu")" || die "wox failed on the $n-page site"
  rm -rf "$dir/hugo-out"
  sh -c "$(hugo_build "$dir" "$scratch.cpu")" || die "hugo failed on the $n-page site"
  wox_pages "$dir" >"$scratch.wox"
  hugo_pages "$dir" >"$scratch.hugo"
  [ "$(wc -l <"$scratch.wox")" -eq "$n" ] || die "wox built $(wc -l <"$scratch.wox") pages, not $n"
  [ "$(wc -l <"$scratch.hugo")" -eq "$n" ] || die "hugo built $(wc -l <"$scratch.hugo") pages, not $n"
  cmp -s "$scratch.wox" "$scratch.hugo" || die "wox and hugo built differently named pages"
  local step=$((n / 100)) i=0 page
  [ "$step" -gt 0 ] || step=1
  while read -r page; do
    if [ $((i % step)) -eq 0 ] || [ "$i" -eq $((n - 1)) ]; then
      cmp -s <(visible "$dir/wox/$page.htm") <(visible "$dir/hugo-out/$page.html") ||
        die "$page: wox and hugo show different text"
      cmp -s <(pictures "$dir/wox/$page.htm") <(pictures "$dir/hugo-out/$page.html") ||
        die "$page: wox and hugo give different pictures or sizes"
      checked=$((checked + 1))
    fi
    i=$((i + 1))
  done <"$scratch.wox"
  if [ "$jobs_ok" -eq 1 ]; then
    sums "$dir" >"$scratch.seq"
    sh -c "$(remove_wox_outputs "$dir")"
    sh -c "$(wox_build "$dir" -JOBS "$scratch.cpu")" || die "wox -JOBS failed on the $n-page site"
    sums "$dir" | cmp -s - "$scratch.seq" || die "wox -JOBS writes other pages than wox alone"
  fi
  rm -f "$scratch".*
}

# A build on the built site must find every page up to date and write none.
check_nothing_to_do() {
  local n=$1 dir=$2 options=$3 name=$4 created current
  (cd "$dir/wox" && "$wox" $options @wox.rsp >"$work/none.log") || die "wox ($name) failed"
  created=$(grep -c 'wox: final output file ".*" successfully created' "$work/none.log" || true)
  current=$(grep -c 'wox: File ".*" is completely up to date.' "$work/none.log" || true)
  [ "$created" -eq 0 ] && [ "$current" -eq "$n" ] ||
    die "wox ($name) with nothing to do wrote $created pages and found $current of $n up to date"
}

# Touches the sidebar one second after the last build (wox compares times
# in whole seconds) and rebuilds; prints "created changed expected", the
# count of "successfully created" lines, of outputs written anew, and of
# pages that include the sidebar.
touch_and_count() {
  local dir=$1 options=$2 section=$1/wox/$touched_section created changed expected
  sleep 1
  touch "$section/sidebar.inc" "$work/marker"
  (cd "$dir/wox" && "$wox" $options @wox.rsp >"$work/touch.log") || die "wox failed after the touch"
  created=$(grep -c 'wox: final output file ".*" successfully created' "$work/touch.log" || true)
  changed=$(find "$dir/wox" -name '*.htm' -newer "$work/marker" | wc -l)
  expected=$(grep -l '<FILE INCLUDE=sidebar.inc>' "$section"/*.src | wc -l)
  # The check means something only when the section also has pages that
  # do not include the sidebar.
  [ "$expected" -gt 0 ] && [ "$expected" -lt "$(ls "$section"/*.src | wc -l)" ] ||
    die "$expected pages of $touched_section include its sidebar: the touch would tell nothing"
  echo "$created $changed $expected"
}

# A site-wide change: one line added to the shared footer of both trees, a
# new one each time, so that every page's bytes differ from the last
# build's. The footers as generated are kept beside them.
footer_change() { # dir
  local d=$1
  echo "cp '$d/wox/inc/footer.inc.orig' '$d/wox/inc/footer.inc' &&
    echo \"<p>Changed \$(date +%s%N)</p>\" >>'$d/wox/inc/footer.inc' &&
    cp '$d/hugo/layouts/partials/footer.html.orig' '$d/hugo/layouts/partials/footer.html' &&
    echo \"<p>Changed \$(date +%s%N)</p>\" >>'$d/hugo/layouts/partials/footer.html'"
}
keep_footers() {
  cp "$1/wox/inc/footer.inc" "$1/wox/inc/footer.inc.orig"
  cp "$1/hugo/layouts/partials/footer.html" "$1/hugo/layouts/partials/footer.html.orig"
}
restore_footers() {
  cp "$1/wox/inc/footer.inc.orig" "$1/wox/inc/footer.inc"
  cp "$1/hugo/layouts/partials/footer.html.orig" "$1/hugo/layouts/partials/footer.html"
}

# A build whose pages' bytes do not change (-NODEPEND on the built site)
# must rewrite none of them: every page keeps its file (its inode).
check_not_rewritten() {
  local dir=$1 options=$2 name=$3 before after
  before=$(cd "$dir/wox" && find . -mindepth 2 -maxdepth 2 -name '*.htm' -printf '%i %p\n' | LC_ALL=C sort)
  (cd "$dir/wox" && "$wox" -SILENT -NODEPEND $options @wox.rsp) || die "wox ($name) -NODEPEND failed"
  after=$(cd "$dir/wox" && find . -mindepth 2 -maxdepth 2 -name '*.htm' -printf '%i %p\n' | LC_ALL=C sort)
  [ "$before" = "$after" ] ||
    die "wox ($name) -NODEPEND rewrote pages whose bytes did not change"
}

# hyperfine's median wall time of a command, from its CSV
# (command,mean,stddev,median,...).
wall_median() { awk -F, -v c="$2" 'NR > 1 && $1 == c { print $4 }' "$1"; }
# The median of user + system over the timed runs (the first line of the
# log is the warm-up's).
cpu_median() {
  tail -n +2 "$1" | awk '{ printf "%.2f\n", $2 + $3 }' | LC_ALL=C sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The largest resident set of the timed runs, in KB (GNU time's %M: of the
# process, or of the largest child it waited for when that is larger).
peak_max() { tail -n +2 "$1" | awk '$4 > m { m = $4 } END { print m + 0 }'; }

# Times one size; appends "pages<TAB>build<TAB>wall<TAB>cpu<TAB>peak KB"
# rows to medians.tsv and "pages<TAB>variant<TAB>created changed expected"
# to touched.tsv.
measure() {
  local n=$1 dir=$work/n$1 flat=$work/f$1 runs cpu=$work/cpu
  runs=$(runs_for "$n")
  check_trees "$n" "$dir"
  check_trees "$n" "$flat"
  [ "$site_ok" -eq 1 ] && check_site_tree "$n" "$dir"
  local -a variants=()
  if all_rows "$n" || [ "$jobs_ok" -eq 0 ]; then
    variants+=("sequential:$sequential_opts")
  fi
  [ "$jobs_ok" -eq 1 ] && variants+=("-JOBS:-JOBS")
  local v name opts counts
  for v in "${variants[@]}"; do
    name=${v%%:*} opts=${v#*:}
    check_nothing_to_do "$n" "$dir" "-QUIET $opts" "$name"
    check_nothing_to_do "$n" "$flat" "-QUIET $opts" "$name, one directory"
    [ "$nodepend_keeps" -eq 1 ] && check_not_rewritten "$dir" "$opts" "$name"
    counts=$(touch_and_count "$dir" "-QUIET $opts")
    printf '%s\t%s\t%s\n' "$n" "$name" "$counts" >>touched.tsv
  done
  rm -rf "$cpu"
  mkdir -p "$cpu"
  local -a args=()
  args+=(--prepare "rm -rf '$dir/hugo-out'" -n hugo "$(hugo_build "$dir" "$cpu/hugo")")
  for v in "${variants[@]}"; do
    name=${v%%:*} opts=${v#*:}
    args+=(--prepare "$(remove_wox_outputs "$dir")" -n "wox full $name"
      "$(wox_build "$dir" "$opts" "$cpu/full $name")")
  done
  for v in "${variants[@]}"; do
    name=${v%%:*} opts=${v#*:}
    args+=(--prepare true -n "wox nothing to do $name" "$(wox_build "$dir" "$opts" "$cpu/none $name")")
  done
  for v in "${variants[@]}"; do
    name=${v%%:*} opts=${v#*:}
    args+=(--prepare "sleep 1 && touch '$dir/wox/$touched_section/sidebar.inc'"
      -n "wox one include touched $name" "$(wox_build "$dir" "$opts" "$cpu/touched $name")")
  done
  if all_rows "$n" && command -v ninja >/dev/null; then
    ninja_files "$dir"
    check_ninja_same "$n"
    args+=(--prepare "$(remove_ninja_state "$dir")" -n "ninja wox full"
      "$(ninja_build "$dir" build.ninja "$cpu/full ninja")")
    args+=(--prepare true -n "ninja wox nothing to do" "$(ninja_build "$dir" build.ninja "$cpu/none ninja")")
    args+=(--prepare "$(remove_ninja_state "$dir")" -n "ninja cp full"
      "$(ninja_build "$dir" floor.ninja "$cpu/floor ninja")")
  fi
  if all_rows "$n" && command -v make >/dev/null; then
    make_files "$dir"
    check_make_same "$n"
    args+=(--prepare "$(remove_make_state "$dir")" -n "make wox full"
      "$(make_build "$dir" Makefile "$cpu/full make")")
    args+=(--prepare true -n "make wox nothing to do" "$(make_build "$dir" Makefile "$cpu/none make")")
    args+=(--prepare "$(remove_make_state "$dir")" -n "make cp full"
      "$(make_build "$dir" floor.mk "$cpu/floor make")")
  fi
  keep_footers "$dir"
  args+=(--prepare "$(footer_change "$dir")" -n "hugo footer changed" "$(hugo_build "$dir" "$cpu/footer hugo")")
  for v in "${variants[@]}"; do
    name=${v%%:*} opts=${v#*:}
    args+=(--prepare "$(footer_change "$dir")" -n "wox footer changed $name"
      "$(wox_build "$dir" "$opts" "$cpu/footer $name")")
  done
  if [ "$site_ok" -eq 1 ]; then
    args+=(--prepare "$(remove_site_outputs "$dir")" -n "site tree: wox full -JOBS"
      "$(site_build "$dir" "" "$cpu/tree full")")
    args+=(--prepare true -n "site tree: wox nothing to do -JOBS" "$(site_build "$dir" "" "$cpu/tree none")")
    args+=(--prepare "$(site_footer_change "$dir")" -n "site tree: wox footer changed -JOBS"
      "$(site_build "$dir" "" "$cpu/tree footer")")
    args+=(--prepare "$(asset_change "$dir/tree/src/css/site.css")" -n "site tree: wox one asset changed -JOBS"
      "$(site_build "$dir" "" "$cpu/tree asset")")
    args+=(--prepare "$(asset_change "$dir/hugo/static/css/site.css")" -n "hugo one asset changed"
      "$(hugo_build "$dir" "$cpu/asset hugo")")
  fi
  args+=(--prepare "rm -rf '$flat/hugo-out'" -n "one directory: hugo" "$(hugo_build "$flat" "$cpu/flat hugo")")
  for v in "${variants[@]}"; do
    name=${v%%:*} opts=${v#*:}
    args+=(--prepare "$(remove_wox_outputs "$flat")" -n "one directory: wox full $name"
      "$(wox_build "$flat" "$opts" "$cpu/flat full $name")")
  done
  for v in "${variants[@]}"; do
    name=${v%%:*} opts=${v#*:}
    args+=(--prepare true -n "one directory: wox nothing to do $name"
      "$(wox_build "$flat" "$opts" "$cpu/flat none $name")")
  done
  log "timing $n pages ($runs runs each)"
  hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "timing$n.csv" \
    --export-json "timing$n.json" "${args[@]}" >&2
  restore_footers "$dir"
  [ -f "$dir/tree/footer.inc.orig" ] && cp "$dir/tree/footer.inc.orig" "$dir/tree/src/inc/footer.inc"
  local row file build
  for row in "hugo|hugo" "wox full sequential|full sequential" "wox full -JOBS|full -JOBS" \
    "wox nothing to do sequential|none sequential" "wox nothing to do -JOBS|none -JOBS" \
    "wox one include touched sequential|touched sequential" \
    "wox one include touched -JOBS|touched -JOBS" \
    "ninja wox full|full ninja" "ninja wox nothing to do|none ninja" "ninja cp full|floor ninja" \
    "make wox full|full make" "make wox nothing to do|none make" "make cp full|floor make" \
    "hugo footer changed|footer hugo" "wox footer changed sequential|footer sequential" \
    "wox footer changed -JOBS|footer -JOBS" \
    "one directory: hugo|flat hugo" \
    "one directory: wox full sequential|flat full sequential" \
    "one directory: wox full -JOBS|flat full -JOBS" \
    "one directory: wox nothing to do sequential|flat none sequential" \
    "one directory: wox nothing to do -JOBS|flat none -JOBS" \
    "site tree: wox full -JOBS|tree full" "site tree: wox nothing to do -JOBS|tree none" \
    "site tree: wox footer changed -JOBS|tree footer" \
    "site tree: wox one asset changed -JOBS|tree asset" "hugo one asset changed|asset hugo"; do
    build=${row%%|*} file=$cpu/${row#*|}
    if [ -f "$file" ]; then
      [ "$(($(wc -l <"$file") - 1))" -eq "$runs" ] || die "$build: $file holds no line per run"
      printf '%s\t%s\t%s\t%s\t%s\n' "$n" "$build" "$(wall_median "timing$n.csv" "$build")" \
        "$(cpu_median "$file")" "$(peak_max "$file")" >>medians.tsv
    elif all_rows "$n"; then
      printf '%s\t%s\t-\t-\t-\n' "$n" "$build" >>medians.tsv
    fi
  done
  one_page "$n"
}

# One page built by one wox process, with the command line the make and
# ninja examples run for each page, beside cat of the same page into a
# file of its own. Once in the one-directory tree after a full build from
# within that directory (wox keeps its build log in the directory it builds
# from, so the log there holds the records of the whole site), and once in
# a fresh directory holding only that page and what it reads, its log and
# page removed before each run. Appends "pages<TAB>build<TAB>wall<TAB>cpu"
# rows (cpu: hyperfine's mean user + system) to onepage.tsv.
one_page() { # n
  local n=$1 flat=$work/f$1 fresh=$work/o$1 page want records
  page=$(printf 'p%05u' $((n / 2)))
  want=$(md5sum <"$flat/wox/all/$page.htm")
  log "one page ($page) at $n pages"
  find "$flat/wox/all" -name '*.htm' -delete
  rm -f "$flat/wox/.wox_log" "$flat/wox/all/.wox_log"
  local opts=$sequential_opts
  [ "$jobs_ok" -eq 1 ] && opts=-JOBS
  (cd "$flat/wox/all" && "$wox" -QUIET $opts @wox.rsp >/dev/null) ||
    die "wox failed building the $n pages from within their directory"
  [ "$(md5sum <"$flat/wox/all/$page.htm")" = "$want" ] ||
    die "$page built from within its directory differs from wox @'s"
  records=$(awk '$1 == "page" { print $NF }' "$flat/wox/all/.wox_log" | LC_ALL=C sort -u | wc -l)
  [ "$records" -eq "$n" ] || die "the build log of the $n pages holds records of $records"
  rm -rf "$fresh"
  mkdir -p "$fresh/all"
  cp -p "$flat/wox/wox.def" "$fresh/"
  cp -rp "$flat/wox/inc" "$flat/wox/images" "$fresh/"
  cp -p "$flat/wox/all/wox.def" "$flat/wox/all/sidebar.inc" "$flat/wox/all/$page.src" "$fresh/all/"
  local command="'$wox' -SILENT -NODEPEND -DEPFILE -DIRECTORY=all $page.src $page.htm"
  hyperfine --style basic --warmup 10 --runs "$one_page_runs" --export-json "one$n.json" \
    --prepare true -n "one page, site log: wox" "cd '$flat/wox' && $command" \
    --prepare true -n "one page, site log: cat" "cd '$flat/wox' && cat all/$page.src >all/$page.cat" \
    --prepare "rm -f '$fresh/all/.wox_log' '$fresh/all/$page.htm' '$fresh/all/$page.htm.d'" \
    -n "one page, fresh directory: wox" "cd '$fresh' && $command" \
    --prepare "rm -f '$fresh/all/$page.cat'" \
    -n "one page, fresh directory: cat" "cd '$fresh' && cat all/$page.src >all/$page.cat" >&2
  [ "$(md5sum <"$flat/wox/all/$page.htm")" = "$want" ] ||
    die "$page built alone beside the site's log differs from wox @'s"
  [ "$(md5sum <"$fresh/all/$page.htm")" = "$want" ] ||
    die "$page built alone in a fresh directory differs from wox @'s"
  # Each run appended its record to the log of the directory it built from:
  # the runs used the site's log, not one of their own.
  records=$(grep -c "^page .* $flat/wox/all/$page.htm\$" "$flat/wox/all/.wox_log" || true)
  [ "$records" -gt "$one_page_runs" ] ||
    die "the site's build log holds $records records of $page after $one_page_runs runs"
  cmp -s "$flat/wox/all/$page.src" "$fresh/all/$page.cat" || die "cat did not copy $page"
  jq -r --arg n "$n" '.results[] | [$n, .command, .median, .user + .system] | @tsv' \
    "one$n.json" >>onepage.tsv
}

field() { # pages, build, column (3 wall, 4 cpu)
  awk -F'\t' -v n="$1" -v b="$2" -v c="$3" '$1 == n && $2 == b { print $c }' medians.tsv
}

machine() {
  machine_lines
  echo "- Tools: $(hugo version | cut -d' ' -f1-2), $(hyperfine --version), $("$wox" --version)"
  echo "- Build tools: ninja $(ninja --version 2>/dev/null || echo "not installed"), $(make --version 2>/dev/null | head -n 1 || echo "make not installed")"
}

table() {
  echo "| Pages | Build | Wall median (s) | CPU median, user+sys (s) | wall / Hugo's |"
  echo "|---:|---|---:|---:|---:|"
  awk -F'\t' '
    $2 == "hugo" { hugo[$1] = $3 }
    $2 == "hugo footer changed" { hugoFooter[$1] = $3 }
    $2 == "one directory: hugo" { hugoFlat[$1] = $3 }
    $2 == "hugo one asset changed" { hugoAsset[$1] = $3 }
    { rows[++n] = $0 }
    END {
      for (i = 1; i <= n; i++) {
        split(rows[i], f, "\t")
        ref = hugo[f[1]]
        if (index(f[2], "footer changed") > 0 && hugoFooter[f[1]] > 0)
          ref = hugoFooter[f[1]]
        else if (index(f[2], "one directory: ") == 1 && hugoFlat[f[1]] > 0)
          ref = hugoFlat[f[1]]
        else if (index(f[2], "one asset changed") > 0 && hugoAsset[f[1]] > 0)
          ref = hugoAsset[f[1]]
        if (f[3] == "-")
          printf "| %s | %s | not available | not available | |\n", f[1], f[2]
        else
          printf "| %s | %s | %.3f | %.2f | %.2f |\n", f[1], f[2], f[3], f[4], f[3] / ref
      }
    }' medians.tsv
}

# The largest resident set of hugo's and wox's own builds (not of the
# build tools, whose figure is that of the tool or of one of its children).
memory_table() {
  echo "| Pages | Build | Peak resident set, largest of the runs (MiB) |"
  echo "|---:|---|---:|"
  awk -F'\t' '$5 != "-" && ($2 ~ /^(hugo|wox |one directory: |site tree: )/) {
    printf "| %s | %s | %.1f |\n", $1, $2, $5 / 1024 }' medians.tsv
}

one_page_table() {
  echo "| Pages | Build | Wall median (ms) | CPU mean, user+sys (ms) | wall / cat's |"
  echo "|---:|---|---:|---:|---:|"
  awk -F'\t' '
    { where = substr($2, 1, index($2, ": ")); rows[++n] = $0 }
    $2 ~ /: cat$/ { cat[$1, where] = $3 }
    END {
      for (i = 1; i <= n; i++) {
        split(rows[i], f, "\t")
        where = substr(f[2], 1, index(f[2], ": "))
        printf "| %s | %s | %.2f | %.2f | %.2f |\n", f[1], f[2], f[3] * 1000, f[4] * 1000,
          f[3] / cat[f[1], where]
      }
    }' onepage.tsv
}

verdict() { # holds (0 or 1), text, figure
  if [ "$1" -eq 1 ]; then
    echo "| $2 | $3 | holds |"
  else
    echo "| $2 | $3 | DOES NOT HOLD |"
    failed+=("$2")
  fi
}
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
seconds() { awk -v v="$1" 'BEGIN { printf "%.3f", v }'; }

# The best available wox variant of a build by a column: "name value".
best() { # pages, build prefix, column
  awk -F'\t' -v n="$1" -v p="$2" -v c="$3" '
    $1 == n && index($2, p) == 1 && $c != "-" && (best == "" || $c + 0 < best + 0) {
      best = $c; name = substr($2, length(p) + 2)
    }
    END { print name, best }' medians.tsv
}

# The site tree's rows, judged as the response file's are: its full build
# at most that share of Hugo's, a site-wide change at most half of Hugo's,
# and nothing to do or one style sheet changed at most 0.25 s.
site_targets() { # pages, share of Hugo's full build, pages as written
  local n=$1 share=$2 pages=$3 hugo_wall wall footer hugo_footer none asset ok
  wall=$(field "$n" "site tree: wox full -JOBS" 3)
  [ -n "$wall" ] && [ "$wall" != - ] || return 0
  hugo_wall=$(field "$n" hugo 3)
  ok=0
  le "$wall" "$(awk -v h="$hugo_wall" -v s="$share" 'BEGIN { print h * s }')" && ok=1
  verdict $ok "$pages pages as a site tree (wox -SITE), full build: wox's wall time at most $share of Hugo's" \
    "wox $(seconds "$wall") s, Hugo $(seconds "$hugo_wall") s"
  footer=$(field "$n" "site tree: wox footer changed -JOBS" 3)
  hugo_footer=$(field "$n" "hugo footer changed" 3)
  ok=0
  le "$footer" "$(awk -v h="$hugo_footer" 'BEGIN { print h / 2 }')" && ok=1
  verdict $ok "$pages pages as a site tree, one line added to the shared footer: wox's wall time at most half of Hugo's" \
    "wox $(seconds "$footer") s, Hugo $(seconds "$hugo_footer") s"
  none=$(field "$n" "site tree: wox nothing to do -JOBS" 3)
  ok=0
  le "$none" 0.25 && ok=1
  verdict $ok "$pages pages as a site tree, nothing to do: at most 0.25 s" "$(seconds "$none") s"
  asset=$(field "$n" "site tree: wox one asset changed -JOBS" 3)
  ok=0
  le "$asset" 0.25 && ok=1
  verdict $ok "$pages pages as a site tree, one style sheet changed (copied, no page rebuilt): at most 0.25 s" \
    "wox $(seconds "$asset") s, Hugo $(seconds "$(field "$n" "hugo one asset changed" 3)") s"
}

targets() {
  local n=10000 hugo_wall hugo_cpu wall cpu none name fig ok
  echo "| Target | Figure | Verdict |"
  echo "|---|---|---|"
  if ! grep -q "^$n	" medians.tsv; then
    echo "| 10,000 pages not measured in this run | | not judged |"
  else
    hugo_wall=$(field $n hugo 3)
    hugo_cpu=$(field $n hugo 4)
    read -r name wall < <(best $n "wox full" 3)
    ok=0
    le "$wall" "$(awk -v h="$hugo_wall" 'BEGIN { print h / 2 }')" && ok=1
    verdict $ok "10,000 pages, full build: wox's wall time at most half of Hugo's" \
      "wox ($name) $(seconds "$wall") s, Hugo $(seconds "$hugo_wall") s"
    read -r name wall < <(best $n "wox full" 3)
    ok=0
    le "$wall" "$(awk -v h="$hugo_wall" 'BEGIN { print h / 5 }')" && ok=1
    verdict $ok "10,000 pages, full build: wox's wall time at most 0.2 of Hugo's" \
      "wox ($name) $(seconds "$wall") s, Hugo $(seconds "$hugo_wall") s"
    local ninja_full ninja_none floor
    ninja_full=$(field $n "ninja wox full" 3)
    ninja_none=$(field $n "ninja wox nothing to do" 3)
    floor=$(field $n "ninja cp full" 3)
    if [ -n "$ninja_full" ] && [ "$ninja_full" != - ]; then
      ok=0
      le "$ninja_full" 3 && ok=1
      verdict $ok "10,000 pages, ninja -j$cores running one wox per page with dependency files: at most 3 s" \
        "wox $(seconds "$ninja_full") s; the same graph with cp in place of wox $(seconds "$floor") s"
      ok=0
      le "$ninja_none" 0.5 && ok=1
      verdict $ok "10,000 pages, ninja with nothing to do: at most 0.5 s" "$(seconds "$ninja_none") s"
    fi
    local make_full make_floor
    make_full=$(field $n "make wox full" 3)
    make_floor=$(field $n "make cp full" 3)
    if [ -n "$make_full" ] && [ "$make_full" != - ]; then
      ok=0
      le "$make_full" 3 && ok=1
      verdict $ok "10,000 pages, make -j$cores running one wox per page with dependency files (laid out as examples/make): at most 3 s" \
        "wox $(seconds "$make_full") s; the same graph with cp in place of wox $(seconds "$make_floor") s"
    fi
    local sequential
    sequential=$(field $n "wox full sequential" 3)
    ok=0
    le "$sequential" 2 && ok=1
    verdict $ok "-JOBS=1 full build, 10,000 pages: at most 2 s" "$(seconds "$sequential") s"
    read -r name cpu < <(best $n "wox full" 4)
    ok=0
    le "$cpu" "$hugo_cpu" && ok=1
    verdict $ok "10,000 pages, full build: wox's CPU time at most Hugo's" \
      "wox ($name) $cpu s, Hugo $hugo_cpu s"
    local hugo_footer footer
    hugo_footer=$(field $n "hugo footer changed" 3)
    read -r name footer < <(best $n "wox footer changed" 3)
    ok=0
    le "$footer" "$(awk -v h="$hugo_footer" 'BEGIN { print h / 2 }')" && ok=1
    verdict $ok "10,000 pages, one line added to the shared footer (every page changes): wox's wall time at most half of Hugo's" \
      "wox ($name) $(seconds "$footer") s, Hugo $(seconds "$hugo_footer") s"
    read -r name none < <(best $n "wox nothing to do" 3)
    ok=0
    le "$none" 0.25 && ok=1
    verdict $ok "10,000 pages, nothing to do: at most 0.25 s" "wox ($name) $(seconds "$none") s"
  fi
  site_targets 10000 0.2 10,000
  site_targets 100000 0.4 100,000
  local big=100000 growth small peak
  if ! grep -q "^$big	" medians.tsv; then
    echo "| 100,000 pages not measured in this run | | not judged |"
  else
    hugo_wall=$(field $big hugo 3)
    read -r name wall < <(best $big "wox full" 3)
    ok=0
    le "$wall" "$(awk -v h="$hugo_wall" 'BEGIN { print h * 0.4 }')" && ok=1
    verdict $ok "100,000 pages, full build: wox's wall time at most 0.4 of Hugo's" \
      "wox ($name) $(seconds "$wall") s, Hugo $(seconds "$hugo_wall") s"
    small=$(field 10000 "wox full $name" 3)
    if [ -n "$small" ] && [ "$small" != - ]; then
      growth=$(awk -v a="$wall" -v b="$small" 'BEGIN { printf "%.2f", a / b }')
      ok=0
      le "$growth" 11 && ok=1
      verdict $ok "wox's full build from 10,000 to 100,000 pages: wall time grows at most 11x" \
        "wox ($name) $(seconds "$small") s to $(seconds "$wall") s: ${growth}x"
    else
      echo "| wox's full build from 10,000 to 100,000 pages: wall time grows at most 11x | 10,000 pages not measured in this run | not judged |"
    fi
    read -r peak name < <(awk -F'\t' -v n=$big '
      $1 == n && $5 != "-" && ($2 ~ /^wox / || $2 ~ /^one directory: wox /) && $5 + 0 > peak + 0 {
        peak = $5; name = $2
      }
      END { print peak, name }' medians.tsv)
    ok=0
    le "$peak" $((32 * 1024)) && ok=1
    verdict $ok "100,000 pages: wox's peak memory (largest resident set of any of its builds) at most 32 MiB" \
      "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }') MiB ($name)"
  fi
  local where wox_wall cat_wall
  while IFS=$'\t' read -r pages where wox_wall cat_wall; do
    ok=0
    le "$wox_wall" "$(awk -v c="$cat_wall" 'BEGIN { print c * 1.3 }')" && ok=1
    verdict $ok "$pages pages, one page built by one wox process ($where): wall time at most 1.3x cat's" \
      "wox $(awk -v v="$wox_wall" 'BEGIN { printf "%.2f", v * 1000 }') ms, cat $(awk -v v="$cat_wall" 'BEGIN { printf "%.2f", v * 1000 }') ms"
  done < <(awk -F'\t' '
      { where = substr($2, 11, index($2, ": ") - 11) }
      $2 ~ /: wox$/ { w[$1 SUBSEP where] = $3; order[++n] = $1 SUBSEP where }
      $2 ~ /: cat$/ { c[$1 SUBSEP where] = $3 }
      END {
        for (i = 1; i <= n; i++) {
          split(order[i], k, SUBSEP)
          printf "%s\t%s\t%s\t%s\n", k[1], k[2], w[order[i]], c[order[i]]
        }
      }' onepage.tsv)
  local pages variant counts created changed expected
  while IFS=$'\t' read -r pages variant counts; do
    read -r created changed expected <<<"$counts"
    ok=0
    [ "$created" -eq "$expected" ] && [ "$changed" -eq "$expected" ] && ok=1
    verdict $ok "$pages pages, $touched_section/sidebar.inc touched ($variant): only its pages rebuilt" \
      "$created created, $changed written anew, $expected include it"
  done <touched.tsv
}

report() {
  echo "# wox beside Hugo on a generated site"
  echo
  local n counts=""
  for n in $sizes; do counts+="${counts:+, }$(runs_for "$n") runs at $n pages"; done
  echo "Made by \`bash bench/site/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), in" \
    "$((SECONDS / 60)) min $((SECONDS % 60)) s; medians of $counts, after one" \
    "warm-up each, every build of a size timed side by side by hyperfine in one run." \
    "CPU is user + system time of the build and its threads (GNU time), the median" \
    "of the same runs." | fmt -w 80
  echo
  echo "## Machine"
  echo
  machine
  echo
  echo "## Medians"
  echo
  table
  echo
  if [ "$jobs_ok" -eq 0 ]; then
    echo "This wox does not accept \`-JOBS\`: the parallel rows are not available."
    echo
  fi
  echo "Above 10,000 pages only the parallel builds of wox are timed (no sequential,"
  echo "ninja or make rows). Rows named \"one directory:\" are the same site with all"
  echo "its pages in one directory; their ratio is to Hugo's build of that site."
  echo "Rows named \"site tree:\" build the same sources as a tree (\`wox -SITE=src"
  echo "-OUTPUT=public\`: pages found by walking it, its pictures and style sheet"
  echo "copied); \"one asset changed\" appends a line to the style sheet, which no"
  echo "page reads, and its ratio is to Hugo's build after the same edit."
  echo
  echo "## Peak memory"
  echo
  echo "GNU time's maximum resident set of hugo's and wox's builds, the largest of"
  echo "the timed runs of each row."
  echo
  memory_table
  echo
  echo "## One page"
  echo
  echo "One page of the one-directory site (the middle one) built by one wox process"
  echo "with the command line the make and ninja examples run for each page,"
  echo "\`wox -SILENT -NODEPEND -DEPFILE -DIRECTORY=all PAGE.src PAGE.htm\`, beside"
  echo "\`cat all/PAGE.src >all/PAGE.cat\`; $one_page_runs runs each after 10 warm-ups, timed by"
  echo "hyperfine (its shell's start subtracted; CPU is hyperfine's mean user + system)."
  echo "\"site log\": in the site's directory after a full build from within it, so"
  echo "that its build log holds the records of all the site's pages (wox keeps the"
  echo "log in the directory it builds from). \"fresh directory\": a directory holding"
  echo "only that page and what it reads, its build log and page (and cat's copy)"
  echo "removed before each run. Both pages are checked to be wox @'s bytes."
  echo
  one_page_table
  echo
  echo "## Targets"
  echo
  echo "Judged on the best wox variant that is available, named in each figure."
  echo
  targets
  echo
  echo "## The sites"
  echo
  echo "bench/site/sitegen.cpp makes N pages in ten sections (sec00 to sec09), from a"
  echo "fixed seed. The wox site is laid out like examples/site: its wox.def, header,"
  echo "footer and images, a top wox.rsp of ten directory lines, and in each section"
  echo "a wox.rsp, a wox.def that runs the site's and sets ROOT and PAGE, a sidebar.inc"
  echo "and the pages. A page sets its title, includes the header (four NAVLINK"
  echo "metatags, the logo) and the footer (the page's date), shows one picture,"
  echo "replays BOOK three times, runs EVENT once and holds about 4 KB of paragraph"
  echo "text; about half the pages of a section include its sidebar (three EVENTs)."
  echo
  echo "The Hugo twin (bench/site/hugo) has the same pages as content/SECTION/NAME.html"
  echo "with shortcodes for the picture, BOOK and EVENT, partials for the header, the"
  echo "footer, NAVLINK and each sidebar, picture sizes from imageConfig, and only"
  echo "single pages built (no home, section, taxonomy, RSS, sitemap, robots or 404"
  echo "pages), with no minification. It is built with"
  echo "\`hugo --quiet --destination DIR\` on all cores."
  echo
  echo "Before timing, the script builds both sites and checks that both trees hold"
  echo "the same N pages, that one page in a hundred shows the same text and the"
  echo "same picture sizes in both ($checked pages compared in this run), and, when"
  echo "wox has \`-JOBS\`, that a parallel build writes the same bytes as a"
  echo "sequential one."
  echo
  echo "- Hugo: the destination is removed before each run."
  echo "- wox full build: \`wox -QUIET @wox.rsp\` with every .htm output removed"
  echo "  before each run, so that every page is out of date."
  echo "- wox, nothing to do: the same command on the built site."
  echo "- wox, one include touched: $touched_section/sidebar.inc is touched (one second"
  echo "  after the last build, since wox compares times in whole seconds) before"
  echo "  each run. The check counts the \"successfully created\" lines and the"
  echo "  outputs written anew after one touch, and the pages that include the"
  echo "  sidebar."
  echo "- Footer changed (a site-wide change): one line, new each run, is added to"
  echo "  the shared footer of both trees (inc/footer.inc and"
  echo "  layouts/partials/footer.html) before each run, so that every page's bytes"
  echo "  differ; its ratio is to Hugo's build after the same change."
  echo "- When wox keeps the files of pages whose bytes did not change, the script"
  echo "  also checks that \`-NODEPEND\` on the built site rewrites no page (every"
  echo "  inode stays)."
  echo "- make: a Makefile laid out as examples/make, one pattern rule per section"
  echo "  running \`wox -SILENT -NODEPEND -DEPFILE -DIRECTORY=SECTION\` on a page,"
  echo "  and \`-include\` of every page's dependency file, run as \`make -j$cores\`"
  echo "  (pages and dependency files removed before each full build); its pages are"
  echo "  checked to be wox @'s bytes and a second make to find them up to date"
  echo "  (\`make -q\`). \"make cp full\" is the same graph with cp in place of wox."
  echo "- One directory: \`sitegen --flat\` makes the same kind of site with every"
  echo "  page in one directory, all/ (one wox.def, one sidebar, events linking"
  echo "  across the whole site), and its Hugo twin with every page in one content"
  echo "  section, content/all/. It is checked as the other site is (same pages,"
  echo "  same text and pictures, -JOBS's bytes those of a sequential build, nothing"
  echo "  to do on the built site)."
}

main() {
  mkdir -p "$work"
  install_tools
  build_tools
  wox=$build/wox
  probe_jobs
  probe_keeps
  probe_site
  cd "$work"
  : >medians.tsv
  : >touched.tsv
  : >onepage.tsv
  checked=0
  local n
  for n in $sizes; do
    make_site "$n"
    make_site "$n" --flat
    measure "$n"
    rm -rf "$work/n$n" "$work/f$n" "$work/o$n"
  done
  failed=()
  report >"$results"
  cat "$results"
  echo >&2
  if [ ${#failed[@]} -gt 0 ]; then
    log "targets that do not hold: ${#failed[@]}"
    exit 1
  fi
  log "all targets hold"
}

main "$@"
