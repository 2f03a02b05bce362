# Shared by the benchmark scripts (sourced): installing what a run needs,
# building wox in Release and describing the machine. The sourcing script
# defines log().

# Installs the Debian package of every tool missing, each given as
# COMMAND or COMMAND=PACKAGE; a path is checked as a file.
install_missing() {
  local missing=() entry tool package
  for entry in "$@"; do
    tool=${entry%%=*} package=${entry#*=}
    if [[ $tool == /* ]]; then
      [ -x "$tool" ] && continue
    else
      command -v "$tool" >/dev/null && continue
    fi
    missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  log "installing ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# Builds the wox of the source tree ROOT in Release into BUILD.
build_wox() {
  local root=$1 build=$2 jobs=$3
  log "building wox (Release) in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWOX_TESTS=OFF >/dev/null
  cmake --build "$build" --target wox -j "$jobs" >/dev/null
}

# The report's lines on the machine: processor, memory and system.
machine_lines() {
  local cpu mem os
  cpu=$(awk -F: '/model name/ { sub(/^ /, "", $2); print $2; exit }' /proc/cpuinfo)
  mem=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
  os=$(. /etc/os-release && echo "$PRETTY_NAME")
  echo "- CPU: $cpu, $(nproc) cores"
  echo "- Memory: $mem"
  echo "- OS: $os, kernel $(uname -r)"
}
