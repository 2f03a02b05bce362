#!/usr/bin/env bash
# with_html5lib.sh SCRIPT [ARGUMENTS...]
#
# Runs the Python script SCRIPT of this folder with a Python that can import
# html5lib: Debian's /usr/bin/python3 first (python3-html5lib), then python3
# on PATH. Without one the test fails, unless WOX_ORACLE_TEST=skip (exit 77:
# skipped).
set -u
here=$(cd "$(dirname "$0")" && pwd)
script=$1
shift
for python in /usr/bin/python3 "$(command -v python3 || true)"; do
  if [ -n "$python" ] && [ -x "$python" ] && "$python" -c 'import html5lib' 2>/dev/null; then
    exec "$python" "$here/$script" "$@"
  fi
done
if [ "${WOX_ORACLE_TEST:-}" = skip ]; then
  echo "SKIP: no Python with html5lib found and WOX_ORACLE_TEST=skip"
  exit 77
fi
echo "FAIL: the page oracle needs html5lib for /usr/bin/python3 (Debian package"
echo "      python3-html5lib: apt-get install python3-html5lib), or set"
echo "      WOX_ORACLE_TEST=skip to skip this test"
exit 1
