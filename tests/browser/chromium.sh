# Sourced by the browser tests: finds Chromium and sets the flags it runs
# headless with. Chromium is `chromium` on PATH or the program named by
# WOX_CHROMIUM; without it the test fails, unless WOX_BROWSER_TEST=skip
# (exit 77: skipped). --no-sandbox is passed only to a Chromium run as root,
# which will not start without it.
chromium=${WOX_CHROMIUM:-}
if [ -n "$chromium" ] && [ ! -x "$chromium" ]; then
  echo "FAIL: WOX_CHROMIUM=$chromium is not an executable program"
  exit 1
fi
[ -n "$chromium" ] || chromium=$(command -v chromium || true)
if [ -z "$chromium" ]; then
  if [ "${WOX_BROWSER_TEST:-}" = skip ]; then
    echo "SKIP: Chromium not found and WOX_BROWSER_TEST=skip"
    exit 77
  fi
  echo "FAIL: the browser test needs Chromium: install it (Debian package chromium:"
  echo "      apt-get install chromium), or name it in WOX_CHROMIUM, or set"
  echo "      WOX_BROWSER_TEST=skip to skip this test"
  exit 1
fi

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --window-size=1000,700)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
