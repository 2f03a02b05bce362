#!/usr/bin/env bash
# Runs that die: a 5,000-page parallel build whose own process, or one of
# whose workers, is killed with SIGKILL at moments spread over the build,
# and builds whose memory (ulimit -v) is too short for the run's process.
# After each: at most one hidden temporary file (.NAME.wox-XXXXXX, the page
# being placed when the run died) is left, every page there is byte for
# byte what a clean one-at-a-time build gives, and the next run builds
# exactly the pages that are missing, after which the site is whole.
# Usage: debris_test.sh WOX SCRATCH
set -euo pipefail
export LC_ALL=C
wox=$1 scratch=$2
PAGES=5000
SMALL_PAGES=1000
KILL_TRIALS=15 # of each kind: the run's own process, and a worker

fail() {
  echo "FAIL: $*"
  exit 1
}

rm -rf "$scratch"
site=$scratch/site
mkdir -p "$site/out"
echo '<SET SITE="debris"><BLOCK CARD><div class=card><USE WHAT></div></BLOCK>' >"$site/wox.def"
for ((i = 1; i <= PAGES; i++)); do
  printf '<SET N=%d>\n<p>Page <USE N> of <USE SITE></p>\n<USE CARD WHAT="card ${N}">\n' "$i" \
    >"$site/p$i.src"
  echo "p$i.src out/p$i.htm"
done >"$site/site.rsp"
head -n "$SMALL_PAGES" "$site/site.rsp" >"$site/small.rsp"

# Checksum and name of every page in out, sorted.
sums() { (cd "$site/out" && find . -name '*.htm' -type f -printf '%P\0' | xargs -0 -r md5sum |
  sort); }
debris() { find "$site/out" -name '.*.wox-*' | wc -l; }
fresh_out() {
  rm -rf "$site/out"
  mkdir "$site/out"
}

# The clean build every run is held to.
(cd "$site" && "$wox" -JOBS=1 @site.rsp >/dev/null 2>&1) || fail "the clean build failed"
sums >"$scratch/reference"
[ "$(wc -l <"$scratch/reference")" = "$PAGES" ] || fail "the clean build made too few pages"
head -n "$SMALL_PAGES" "$site/small.rsp" | sed 's#.* out/##' | sort >"$scratch/small-names"
awk 'NR == FNR { small[$1]; next } $2 in small' "$scratch/small-names" "$scratch/reference" \
  >"$scratch/small-reference"

# What a run left: debris, pages unlike the clean ones, and the pages the
# next run must build; then that run, which must build exactly those.
check_left() {
  local label=$1 rsp=$2 reference=$3
  local left
  left=$(debris)
  ((left <= 1)) || fail "$label: $left temporary files left"
  sums >"$scratch/left"
  local wrong
  wrong=$(comm -23 "$scratch/left" "$reference" | head -3)
  [ -z "$wrong" ] || fail "$label: pages unlike the clean build: $wrong"
  comm -13 "$scratch/left" "$reference" | sed 's/^[0-9a-f]*  //' | sort >"$scratch/missing"
  (cd "$site" && "$wox" "@$rsp" >"$scratch/mend.log" 2>&1) || fail "$label: the next run failed"
  sed -n 's#^wox: final output file "out/\(.*\)" successfully created$#\1#p' "$scratch/mend.log" |
    sort >"$scratch/built"
  cmp -s "$scratch/missing" "$scratch/built" ||
    fail "$label: the next run built $(wc -l <"$scratch/built") pages for $(wc -l <"$scratch/missing") missing"
  sums | cmp -s - "$reference" || fail "$label: the site is not whole after the next run"
}

# The time of a whole parallel build, over which the kills are spread.
fresh_out
start=$(date +%s%N)
(cd "$site" && "$wox" @site.rsp >/dev/null 2>&1) || fail "the parallel build failed"
span=$((($(date +%s%N) - start) / 1000))
sums | cmp -s - "$scratch/reference" || fail "the parallel build differs from the clean one"

# Starts the build in the background (its pid in $run) and waits delay
# microseconds.
start_build() {
  local delay=$1
  shift
  fresh_out
  (cd "$site" && exec "$wox" "$@" @site.rsp >/dev/null 2>&1) &
  run=$!
  sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
}

# The run's own process: its workers end with it.
landed=0
for ((trial = 1; trial <= KILL_TRIALS; trial++)); do
  jobs=-JOBS=4
  ((trial % 2)) && jobs=-JOBS
  delay=$((span * trial / (KILL_TRIALS + 1) + RANDOM % (span / 20 + 1)))
  start_build "$delay" "$jobs"
  workers=$(pgrep -P "$run" || true)
  kill -9 "$run" 2>/dev/null || true
  code=0
  { wait "$run"; } 2>/dev/null || code=$?
  for worker in $workers; do
    while kill -0 "$worker" 2>/dev/null; do sleep 0.01; done
  done
  ((code == 137)) && landed=$((landed + 1))
  check_left "run killed after ${delay}us ($jobs)" site.rsp "$scratch/reference"
done
((landed * 3 >= KILL_TRIALS)) || fail "only $landed of $KILL_TRIALS kills of the run came before its end"

# A worker: the run builds its pages itself, and ends well.
landed=0
for ((trial = 1; trial <= KILL_TRIALS; trial++)); do
  delay=$((span * trial / (KILL_TRIALS + 2) + RANDOM % (span / 20 + 1)))
  start_build "$delay" -JOBS=4
  worker=$(pgrep -P "$run" | shuf -n 1 || true)
  [ -n "$worker" ] && kill -9 "$worker" 2>/dev/null && landed=$((landed + 1))
  code=0
  wait "$run" || code=$?
  ((code == 0)) || fail "the run whose worker was killed after ${delay}us ended with $code"
  check_left "worker killed after ${delay}us" site.rsp "$scratch/reference"
done
((landed * 3 >= KILL_TRIALS)) || fail "only $landed of $KILL_TRIALS kills found a worker"

# Short memory: the least (in KB) with which the parallel build of the
# small site ends well, found by bisection; runs around it fail for memory
# in the run's own process.
small_run() {
  fresh_out
  (
    ulimit -v "$1"
    cd "$site" && exec "$wox" -JOBS=8 @small.rsp >/dev/null 2>&1
  )
}
if ! small_run 262144; then
  echo "no memory limit test: wox does not run under ulimit -v here (a sanitizer build?)"
else
  low=1024 high=262144
  while ((high - low > 50)); do
    middle=$(((low + high) / 2))
    if small_run "$middle"; then high=$middle; else low=$middle; fi
  done
  short=0
  for offset in -300 -200 -150 -100 -50 0 100 300; do
    limit=$((high + offset))
    small_run "$limit" || short=$((short + 1))
    check_left "ulimit -v $limit" small.rsp "$scratch/small-reference"
  done
  ((short > 0)) || fail "no run around ${high}KB ran out of memory"
  echo "memory limits around ${high}KB: $short runs of 8 failed"
fi

echo "no run that died left more than one temporary file or a page unlike the clean build"
