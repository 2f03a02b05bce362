#!/usr/bin/env bash
# Names with every byte from 0x01 to 0xFF (alone, first, in the middle,
# last, doubled, next to a blank and before '#'), and names of the shapes
# make reads specially, through wox's dependency-file escaping, as the
# output and as files a page was made from. Checks that:
#   - the names refused are exactly those that have no form both make and
#     ninja read back as the name;
#   - GNU make reads every other one back exactly: as one prerequisite of a
#     rule (the files it names are made one by one) and as the target of a
#     rule of its own ($@, with no pattern stem $*);
#   - ninja does too: as a prerequisite in its deps log (deps = gcc), and as
#     the output a depfile names (depfile =, without rebuilding);
#   - a page that includes "page.src;touch${IFS}PWNED;true" under -SAFE
#     -DEPFILE gives make no recipe of its own: the Makefile's runs, twice.
# Usage: depfile_names_test.sh NAMES_TOOL WOX SCRATCH
set -euo pipefail
export LC_ALL=C
names_tool=$1 wox=$2 scratch=$3

for tool in make ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

# The names: every byte in each position. '/' and '\' (which wox writes
# as '/') only inside a name: alone, first or last they name the root or a
# directory, and ninja reads "a//b" as "a/b".
names=()
declare -A seen=()
add_name() {
  local host=${1//\\//}
  if [ -z "${seen[$host]+x}" ]; then
    seen[$host]=1
    names+=("$1")
  fi
}
for ((b = 1; b < 256; b++)); do
  printf -v c "\\x$(printf %02x "$b")"
  if [ "$c" = / ] || [ "$c" = '\' ]; then
    # Directories of their own: no other name is "ef" or "ef ".
    add_name "ef${c}gh"
    add_name "ef${c} gh"
    add_name "ef ${c}gh"
    add_name "ef${c}#gh"
    continue
  fi
  [ "$c" = . ] || add_name "$c"
  add_name "${c}cd"
  add_name "ab${c}"
  add_name "ab${c}${c}cd"
  add_name "ab${c}cd"
  add_name "ab${c} cd"
  add_name "ab ${c}cd"
  add_name "ab${c}#cd"
done
# Shapes: wildcards over existing files, archive members and groups, home
# directories, libraries, special targets, last blanks and colons.
: >qrs
: >libzz.a
for name in 'photo (1).jpg' 'a(b' '(c' 'd)e' 'lib(m.o)' 'x()' 'b)' 'q[r]s' 'a]b[c' '~' '~/x' \
  './~x' 'x~' '-lzz' './-lzz' 'x-lzz' '-x' '.PHONY' '.SECONDEXPANSION' '.Phony' '.phony.htm' \
  '50%.htm' 'x ' ' x' 'x:' ':x' 'a:b:c'; do
  add_name "$name"
done

# Bytes with no form both read back: control bytes, quotes and the marks
# below; a '%' in a target too.
refused_marks="\"&'*;<=>?^\`|"
for ((b = 1; b < 32; b++)); do printf -v c "\\x$(printf %02x "$b")"; refused_marks+=$c; done
refused_marks+=$'\x7f'

# 0 when the name should be refused in the role (target or prerequisite).
expect_refused() {
  local name=${1//\\//} role=$2 i start
  [ -n "$name" ] || return 0
  for ((i = 0; i < ${#refused_marks}; i++)); do
    [[ $name != *"${refused_marks:i:1}"* ]] || return 0
  done
  start=$name
  while [[ $start == ./* ]]; do
    start=${start#./}
    while [[ $start == /* ]]; do start=${start#/}; done
  done
  [[ $start != '~'* && $start != -l* && $name != *')' && $name != *'['*']'* ]] || return 0
  if [ "$role" = target ]; then
    [[ $name != *%* && ! $start =~ ^\.[A-Z_]+$ ]] || return 0
  else
    [[ $name != *' ' && $name != *: ]] || return 0
  fi
  return 1
}

# The escaped form of every name in a role: written[i], or "" when refused.
escape_all() {
  local role=$1 i=0 line
  written=()
  while IFS= read -r line; do
    case $line in
      +*) written[i]=${line#+} ;;
      -unsafe) written[i]= ;;
      *) fail "$role ${names[i]@Q}: $line" ;;
    esac
    i=$((i + 1))
  done < <("$names_tool" "$role" "${names[@]}")
  [ "$i" -eq "${#names[@]}" ] || fail "the escaping gave $i lines for ${#names[@]} names"
  for ((i = 0; i < ${#names[@]}; i++)); do
    if expect_refused "${names[i]}" "$role"; then
      [ -z "${written[i]}" ] || fail "$role ${names[i]@Q} was written as ${written[i]@Q}"
    else
      [ -n "${written[i]}" ] || fail "$role ${names[i]@Q} was refused"
    fi
  done
}

# A manifest path for ninja, in path: '$', blanks and ':' behind '$'.
set_ninja_path() {
  path=${1//\$/\$\$}
  path=${path// /\$ }
  path=${path//:/\$:}
}

# Prerequisites, all in one rule as wox writes it, in the order given.
escape_all prerequisite
mkdir -p make-prerequisites ninja-prerequisites
rule="all:"
expected=()
for ((i = 0; i < ${#names[@]}; i++)); do
  [ -n "${written[i]}" ] || continue
  rule+=$' \\\n  '"${written[i]}"
  expected+=("${names[i]//\\//}")
done
printf '%s\n' "$rule" >make-prerequisites/deps.d
printf '%s\n' "$rule" >ninja-prerequisites/src.d
printf '%s\n' "${expected[@]}" >expected-prerequisites
cp qrs libzz.a make-prerequisites/
# Each prerequisite is made, in order, by the rule that matches anything.
printf '%s\n' 'MAKEFLAGS += -r' '.SUFFIXES:' 'include deps.d' 'all: ;' \
  '%:: ; $(file >>made,$@)' >make-prerequisites/Makefile
make -s -C make-prerequisites >make-prerequisites.log 2>&1 ||
  { cat make-prerequisites.log; fail "make failed on the prerequisites"; }
cmp -s expected-prerequisites make-prerequisites/made ||
  { diff expected-prerequisites make-prerequisites/made | head -20; fail "make read prerequisites back otherwise"; }

printf '%s\n' 'rule w' '  command = cp $in $out.d && touch $out' '  depfile = $out.d' \
  '  deps = gcc' 'build all: w src.d' >ninja-prerequisites/build.ninja
ninja -C ninja-prerequisites >ninja-prerequisites.log 2>&1 ||
  { cat ninja-prerequisites.log; fail "ninja failed on the prerequisites"; }
ninja -C ninja-prerequisites -t deps all | tail -n +2 | sed -e 's/^    //' -e '/^$/d' >ninja-deps
cmp -s expected-prerequisites ninja-deps ||
  { diff expected-prerequisites ninja-deps | head -20; fail "ninja read prerequisites back otherwise"; }

# Targets, each of a rule of its own, with a prerequisite p<i> of its own.
escape_all target
mkdir -p make-targets ninja-targets
: >make-targets/deps.d
goals=()
: >expected-targets
printf '%s\n' 'rule w' '  command = true' '  depfile = $dep' '  generator = 1' \
  '  description = T$k' >ninja-targets/build.ninja
stamps=()
for ((i = 0; i < ${#names[@]}; i++)); do
  [ -n "${written[i]}" ] || continue
  name=${names[i]//\\//}
  # "./" keeps make from reading a goal "-" as no goal at all.
  goals+=("./$name")
  printf '%s: p%d\n\t$(file >>made,%d [$@] [$*])\n' "${written[i]}" "$i" "$i" >>make-targets/deps.d
  printf '%d [%s] []\n' "$i" "$name" >>expected-targets
  printf '%s: p%d\n' "${written[i]}" "$i" >"ninja-targets/d$i"
  : >"ninja-targets/p$i"
  stamps+=("ninja-targets/d$i" "ninja-targets/p$i")
  set_ninja_path "$name"
  printf 'build %s: w\n  dep = d%d\n  k = %d\n' "$path" "$i" "$i" >>ninja-targets/build.ninja
  [[ $name != */* ]] || mkdir -p "ninja-targets/${name%/*}"
  : >"ninja-targets/$name"
done
# The depfiles and their prerequisites are older than the outputs.
touch -d @1000000000 "${stamps[@]}"
printf '%s\n' 'MAKEFLAGS += -r' '.SUFFIXES:' 'include deps.d' '%:: ;' >make-targets/Makefile
make -s -k -C make-targets -- "${goals[@]}" >make-targets.log 2>&1 ||
  { head -20 make-targets.log; fail "make failed on the targets"; }
cmp -s expected-targets make-targets/made ||
  { diff expected-targets make-targets/made | head -20; fail "make read targets back otherwise"; }
# An output that is not the one its depfile names is out of date for ninja.
ninja -C ninja-targets -n -d explain >ninja-targets.log 2>&1 ||
  { head -20 ninja-targets.log; fail "ninja failed on the targets"; }
grep -q "no work to do" ninja-targets.log ||
  { grep -e '^ninja explain' -e '\] T' ninja-targets.log | head -20; fail "ninja read targets back otherwise"; }

# The attack: a name that would give make a recipe of its own.
mkdir attack
cd attack
printf '<P>page</P>\n<FILE INCLUDE="page.src;touch$${IFS}PWNED;true">\n' >page.src
printf 'part\n' >'page.src;touch${IFS}PWNED;true'
printf 'page.htm: page.src\n\t%s -SAFE -NODEPEND -DEPFILE page.src page.htm\n-include page.htm.d\n' \
  "$wox" >Makefile
message='wox: the name "page.src;touch${IFS}PWNED;true" cannot be written into a dependency file for make and ninja'
for run in 1 2; do
  # The page is out of date at each run.
  touch -d @$(($(date +%s) + 10 * run)) page.src
  if make >"../attack$run.log" 2>&1; then cat "../attack$run.log"; fail "make run $run succeeded"; fi
  grep -qxF "$message" "../attack$run.log" || { cat "../attack$run.log"; fail "run $run: wox did not run or said otherwise"; }
  [ ! -e PWNED ] || fail "run $run: the name ran a command"
  [ ! -e page.htm.d ] || fail "run $run: a dependency file was written"
done
echo "PASS: ${#names[@]} names through make and ninja"
