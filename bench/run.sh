#!/usr/bin/env bash
# wox beside general macro processors on the same work, in one run.
#
# Makes deterministic workloads (bench/workgen.cpp, fixed seed), installs the
# peers when they are missing (GNU m4, gpp, hyperfine, GNU time), builds wox
# in Release, checks that every tool produces the same output lines, times
# them side by side with hyperfine, measures wox's peak memory on the largest
# input, prints a table of medians with the ratio wox/peer, checks the
# targets and writes the whole report to bench/RESULTS.md.
#
# Besides the generated workloads it times real pages: the HTML files under
# /usr/share/doc, in a fixed order (file names sorted bytewise), repeated
# until about 30 MB and made safe for all tools (see workgen's realhtml).
# The site benchmark beside Hugo is bench/site/run.sh (bench/SITE.md).
#
# Environment: WOX_BENCH_DIR (scratch, default /tmp/wox-bench),
# WOX_BENCH_RUNS (timed runs per command, default 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${WOX_BENCH_DIR:-/tmp/wox-bench}
runs=${WOX_BENCH_RUNS:-10}
build=$root/build-bench
results=$root/bench/RESULTS.md
jobs=$(nproc 2>/dev/null || echo 2)

MB=1000000
docs=/usr/share/doc

log() { printf '== %s\n' "$*" >&2; }

# shellcheck source=bench/tools.sh
source "$root/bench/tools.sh"

install_peers() { install_missing m4 gpp hyperfine /usr/bin/time=time g++ cmake; }

build_tools() {
  build_wox "$root" "$build" "$jobs"
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/workgen" "$root/bench/workgen.cpp"
}

# Inputs: html<N>.html for N MB; mac<D>.{wox,m4,gpp} with D macros and a
# million references; inc.* with part.*; blk.*.
make_workloads() {
  log "generating workloads in $work"
  local gen=$work/workgen
  for size in 10 30 100; do "$gen" html $((size * MB)) >"html$size.html"; done
  for flavour in wox m4 gpp; do
    for defs in 10 1000 10000; do
      "$gen" macros "$defs" 1000000 "$flavour" >"mac$defs.$flavour"
    done
    "$gen" include 10000 "$flavour" "part.$flavour" >"inc.$flavour"
    "$gen" block 10000 "$flavour" >"blk.$flavour"
  done
  make_real_html
}

# real.html from the machine's documentation; real.txt keeps workgen's
# counts (files named, files used, bytes read, bytes once made safe).
make_real_html() {
  find "$docs" -type f \( -name '*.html' -o -name '*.htm' \) -print0 | LC_ALL=C sort -z |
    "$work/workgen" realhtml $((30 * MB)) >real.html 2>real.txt || {
    echo "no usable HTML pages under $docs" >&2
    exit 1
  }
}

# The commands of one workload, as NAME=COMMAND words; every tool writes a
# file of its own, so none is favoured by writing to a pipe.
wox=""
html_commands() {
  local in=html$1.html
  echo "wox=$wox -NODEPEND $in out.wox"
  echo "m4 -P=m4 -P $in > out.m4"
  echo "cat=cat $in > out.cat"
  echo "tr -d '\\r'=tr -d '\\r' < $in > out.tr"
}
real_commands() {
  echo "wox=$wox -NODEPEND -NOIMGXY real.html out.wox"
  echo "m4 -P=m4 -P real.html > out.m4"
  echo "cat=cat real.html > out.cat"
  echo "tr -d '\\r'=tr -d '\\r' < real.html > out.tr"
}
macro_commands() {
  local stem=$1
  echo "wox=$wox -NODEPEND -QUIET $stem.wox out.wox"
  echo "m4 -P=m4 -P $stem.m4 > out.m4"
  echo "gpp -H=gpp -H $stem.gpp -o out.gpp"
}

# Output lines without CRs, empty lines dropped (each tool leaves line ends
# of its own where definitions stood), and without the comment wox writes
# before /BODY.
content() {
  tr -d '\r' <"$1" | grep -v -e '^$' -e '^<!-- HTML pre-processed by wox ' | md5sum | cut -d' ' -f1
}

# Without any blank, tab or line end, and without wox's comment: wox joins
# a tag that spans lines onto one line, which real pages do often.
flat() {
  sed 's/<!-- HTML pre-processed by wox [^>]*-->//g' "$1" | tr -d ' \t\r\n' | md5sum | cut -d' ' -f1
}

# Runs each command on the real pages once and fails unless m4 -P and cat
# wrote the input unchanged, tr the input without CRs, and wox the input
# but for the blanks and line ends inside tags.
real_fails() {
  echo "real HTML: $*" >&2
  exit 1
}
check_real() {
  local entry
  for entry in "$@"; do
    sh -c "${entry#*=}" >/dev/null || real_fails "${entry%%=*} failed"
  done
  cmp -s real.html out.m4 || real_fails "m4 -P does not write its input unchanged"
  cmp -s real.html out.cat || real_fails "cat does not write its input unchanged"
  tr -d '\r' <real.html | cmp -s - out.tr || real_fails "tr does not write its input without CRs"
  [ "$(flat out.wox)" = "$(flat real.html)" ] || real_fails "wox does not write its input back"
}

# Runs each command once and fails unless all wrote the same content.
check_same() {
  local label=$1 first="" name cmd sum
  shift
  for entry in "$@"; do
    name=${entry%%=*}
    cmd=${entry#*=}
    sh -c "$cmd" >/dev/null
    sum=$(content "$(out_of "$cmd")")
    if [ -z "$first" ]; then
      first=$sum
    elif [ "$sum" != "$first" ]; then
      echo "$label: $name does not produce the same output as the others" >&2
      exit 1
    fi
  done
}

# The output file a command writes: the word after '>' or '-o', else the
# last word (wox's output name).
out_of() {
  local cmd=$1
  case $cmd in
    *" > "*) echo "${cmd##* > }" ;;
    *" -o "*) echo "${cmd##* -o }" ;;
    *) echo "${cmd##* }" ;;
  esac
}

# Times one workload with a number of runs per command; appends
# "workload<TAB>tool<TAB>median seconds" rows.
measure() {
  local label=$1 count=$2 entry args=()
  shift 2
  for entry in "$@"; do args+=(-n "${entry%%=*}" "${entry#*=}"); done
  log "timing $label"
  hyperfine --style basic --warmup 1 --runs "$count" --export-csv timing.csv "${args[@]}" >&2
  # command,mean,stddev,median,user,system,min,max
  L="$label" awk -F, 'NR > 1 { printf "%s\t%s\t%s\n", ENVIRON["L"], $1, $4 }' timing.csv \
    >>medians.tsv
}

# Names go through the environment: awk -v would read '\r' as a CR.
median_of() {
  W="$1" T="$2" awk -F'\t' '$1 == ENVIRON["W"] && $2 == ENVIRON["T"] { print $3 }' medians.tsv
}

run_workloads() {
  : >medians.tsv
  local -a cmds
  for size in 10 30 100; do
    mapfile -t cmds < <(html_commands "$size")
    check_same "html $size MB" "${cmds[@]}"
    measure "1. HTML pass-through, $size MB" "$runs" "${cmds[@]}"
  done
  local label
  for defs in 1000 10 10000; do
    mapfile -t cmds < <(macro_commands "mac$defs")
    check_same "macros $defs" "${cmds[@]}"
    label="2. macros: $defs defined, 1,000,000 references"
    if [ "$defs" -eq 10000 ]; then
      # gpp looks its macros up one by one: half a minute a run here, so it
      # is timed on its own with fewer runs.
      measure "$label" "$runs" "${cmds[0]}" "${cmds[1]}"
      measure "$label" 3 "${cmds[2]}"
    else
      measure "$label" "$runs" "${cmds[@]}"
    fi
  done
  for stem in inc blk; do
    mapfile -t cmds < <(macro_commands "$stem")
    check_same "$stem" "${cmds[@]}"
  done
  mapfile -t cmds < <(macro_commands inc)
  measure "3. includes: 10,000 with two parameters" "$runs" "${cmds[@]}"
  mapfile -t cmds < <(macro_commands blk)
  measure "4. block replays: 10,000 USE with two parameters" "$runs" "${cmds[@]}"
  mapfile -t cmds < <(real_commands)
  check_real "${cmds[@]}"
  measure "5. real HTML: /usr/share/doc pages, about 30 MB" "$runs" "${cmds[@]}"
}

real_counts() {
  local named used raw safe
  read -r named used raw safe <real.txt
  awk -v n="$named" -v u="$used" -v r="$raw" -v s="$safe" -v t="$(stat -c %s real.html)" \
    'BEGIN { printf "%d files, %d used, %.1f MB of distinct HTML (%.1f MB once made safe), %.1f MB of input", n, u, r / 1e6, s / 1e6, t / 1e6 }'
}

peak_memory_kib() {
  /usr/bin/time -v "$wox" -NODEPEND html100.html out.wox 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

machine() {
  machine_lines
  echo "- Peers: $(m4 --version | head -1), $(gpp --version | head -1), $(hyperfine --version)"
}

# Workload, tool, median and wox/tool; the wox row of a workload is its base.
table() {
  echo "| Workload | Tool | Median (s) | wox/tool |"
  echo "|---|---|---:|---:|"
  awk -F'\t' '
    $2 == "wox" { base[$1] = $3 }
    { rows[++n] = $0 }
    END {
      for (i = 1; i <= n; i++) {
        split(rows[i], f, "\t")
        printf "| %s | `%s` | %.3f | %.2f |\n", f[1], f[2], f[3], base[f[1]] / f[3]
      }
    }' medians.tsv
}

# One line per target: what it asks, the figure, and whether it holds.
verdict() {
  local name=$1 figure=$2 limit=$3 text=$4
  if awk -v f="$figure" -v l="$limit" 'BEGIN { exit !(f <= l) }'; then
    echo "| $text | $figure | holds |"
  else
    echo "| $text | $figure | DOES NOT HOLD |"
    failed+=("$name")
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

targets() {
  local w1="1. HTML pass-through, 30 MB" w2="2. macros: 1000 defined, 1,000,000 references"
  local w5="5. real HTML: /usr/share/doc pages, about 30 MB"
  local w4="4. block replays: 10,000 USE with two parameters"
  local wox30 wox10 wox100 m4_30 tr30 gpp2 few many real
  wox30=$(median_of "$w1" wox)
  m4_30=$(median_of "$w1" "m4 -P")
  tr30=$(median_of "$w1" "tr -d '\\r'")
  wox100=$(median_of "1. HTML pass-through, 100 MB" wox)
  gpp2=$(median_of "$w2" "gpp -H")
  few=$(median_of "2. macros: 10 defined, 1,000,000 references" wox)
  many=$(median_of "2. macros: 10000 defined, 1,000,000 references" wox)
  echo "| Target | Figure | Verdict |"
  echo "|---|---:|---|"
  verdict w1-m4 "$(ratio "$wox30" "$m4_30")" 0.5 "HTML 30 MB: wox/m4 -P at most 0.5 (2x faster)"
  verdict w1-tr "$(ratio "$wox30" "$tr30")" 10 "HTML 30 MB: wox/tr -d '\\r' at most 10"
  verdict w2-gpp "$(ratio "$(median_of "$w2" wox)" "$gpp2")" 0.5 \
    "macros: wox/gpp -H at most 0.5 (2x faster)"
  verdict linear-size "$(ratio "$wox100" "$wox30")" 3.6 \
    "HTML: time at 100 MB / time at 30 MB at most 3.6"
  verdict linear-macros "$(ratio "$many" "$few")" 1.5 \
    "macros: time with 10,000 defined / time with 10 at most 1.5"
  real=$(median_of "$w5" wox)
  verdict real-m4 "$(ratio "$real" "$(median_of "$w5" "m4 -P")")" 0.4 \
    "real HTML: wox/m4 -P at most 0.4 (2.5x faster)"
  verdict real-tr "$(ratio "$real" "$(median_of "$w5" "tr -d '\\r'")")" 4 \
    "real HTML: wox/tr -d '\\r' at most 4"
  verdict real-tr-1 "$(ratio "$real" "$(median_of "$w5" "tr -d '\\r'")")" 1 \
    "real HTML: wox/tr -d '\\r' at most 1 (as fast)"
  verdict blk-m4 "$(ratio "$(median_of "$w4" wox)" "$(median_of "$w4" "m4 -P")")" 1 \
    "block replays: wox/m4 -P at most 1 (as fast)"
  verdict memory "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')" 16 \
    "peak memory on 100 MB in MiB at most 16"
}

report() {
  echo "# wox beside general macro processors"
  echo
  echo "Made by \`bash bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); medians of $runs runs"
  echo "after one warm-up (gpp with 10,000 macros: 3 runs), all tools timed side by side"
  echo "by hyperfine in one run. Every tool reads the same workload in its own syntax and"
  echo "writes a file; the script checks first that all of them produce the same output"
  echo "lines."
  echo
  echo "## Machine"
  echo
  machine
  echo
  echo "## Medians"
  echo
  table
  echo
  echo "## Targets"
  echo
  targets
  echo
  echo "wox's peak resident memory on the 100 MB input: $peak KiB."
  echo
  echo "## Workloads"
  echo
  echo "Generated by bench/workgen.cpp from a fixed seed, CR LF line ends."
  echo
  echo "1. HTML pass-through: blog posts (headings, paragraphs with inline markup,"
  echo "   link lists, images with sizes, comments), about one tag per 30 bytes;"
  echo "   m4 -P reads the very same file. 10, 30 and 100 MB (10^6 bytes)."
  echo "2. Macros: 10, 1,000 or 10,000 macros defined, then 250,000 links with four"
  echo "   references each in attribute values (\`\${M00042}\` for wox, \`M00042\` for"
  echo "   m4 -P, \`<#M00042>\` for gpp -H); wox runs with -QUIET."
  echo "3. Includes: 10,000 includes of a one-line file that uses two parameters"
  echo "   (wox \`FILE INCLUDE\` with attributes; m4 and gpp define both, then include)."
  echo "4. Block replays: one block with two parameters replayed 10,000 times"
  echo "   (wox \`USE\`; an m4 macro with \$1 \$2; a gpp macro with #1 #2)."
  echo
  echo "5. Real HTML: the HTML files under /usr/share/doc (regular files named"
  echo "   *.html or *.htm, in bytewise order of their names), repeated until about"
  echo "   30 MB; pages holding a NUL byte (UTF-16) are left out. Here:"
  echo "   $(real_counts)."
  echo "   Each page is made safe for every tool alike: the"
  echo "   contents of script elements are dropped (a \`<\` in a script starts a tag"
  echo "   for wox), a \`<\` that starts no tag becomes \`&lt;\`, and a backquote"
  echo "   becomes \`&#96;\` (m4 takes it for a quote). The script checks that"
  echo "   m4 -P then writes its input unchanged, and that wox's output is its input"
  echo "   but for blanks and line ends (wox joins a tag that spans lines onto one"
  echo "   line). wox runs with -NOIMGXY: the pictures the pages name are not"
  echo "   beside the input."
  echo
  echo "wox always runs with -NODEPEND, so that every run does the whole job, and with"
  echo "-QUIET in workloads 2 to 4, so that no information message is printed per"
  echo "reference, include or replay (m4 and gpp print nothing either)."
  echo
  echo "wox replays a block from the temporary file its declaration wrote, opened and"
  echo "read anew for every USE (open, two reads, close); m4 and gpp keep their macros"
  echo "in memory."
  echo
  echo "Site builds beside Hugo (full, nothing to do, one include touched) are in"
  echo "bench/SITE.md, made by bench/site/run.sh."
}

main() {
  mkdir -p "$work"
  install_peers
  build_tools
  wox=$build/wox
  cd "$work"
  make_workloads
  run_workloads
  peak=$(peak_memory_kib)
  failed=()
  report >"$results"
  cat "$results"
  echo >&2
  if [ ${#failed[@]} -gt 0 ]; then
    log "targets that do not hold: ${failed[*]}"
    exit 1
  fi
  log "all targets hold"
}

main "$@"
