#!/usr/bin/env python3
"""latency.py WOX SITE PAGE SOURCE [EDITS]

The author's loop, timed in a real browser: wox -SERVE serves SITE (a
response-file site, built once beforehand), a headless Chromium tab shows
PAGE, and SOURCE (a page's source or an include the page reads) is saved
EDITS times as an editor saves (a write to another name, then a rename).
Each time is the span from the rename to the tab's load event of the
reloaded page, as the DevTools protocol delivers it. Also reported: the
watching process's memory before and after the edits.

Prints one line of figures; bench/watch/run.sh writes them to
bench/WATCH.md.
"""
import os
import queue
import re
import statistics
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "browser"))
import cdp  # noqa: E402
import livereload_test as lr  # noqa: E402


def memory(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(value.split()[0]) // 1024
    return fields


def main():
    wox, site, page, source = sys.argv[1:5]
    edits = int(sys.argv[5]) if len(sys.argv) > 5 else 50
    process = subprocess.Popen([wox, "-SERVE=0", "-QUIET", "@"], cwd=site,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l) for l in process.stdout], daemon=True).start()
    url = None
    while True:
        line = lines.get(timeout=600)
        match = re.search(r"at (http://\S+)", line)
        url = match.group(1) if match else url
        if line.startswith("wox: watching"):
            break
    scratch = "/tmp/wox-watch-bench"
    os.makedirs(scratch, exist_ok=True)
    browser = cdp.Browser.start(scratch, cdp.chromium_or_exit())
    tab = browser.new_tab(url + page, enable=("Page", "Network"))
    lr.connected(tab)
    path = os.path.join(site, source)
    with open(path, "rb") as f:
        original = f.read()
    before = memory(process.pid)
    told, navigated, loaded = [], [], []
    for i in range(edits):
        tab.flush()
        temporary = os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".new")
        with open(temporary, "wb") as f:
            f.write(original + b"<!-- edit %d -->\n" % i)
        start = time.monotonic()
        os.rename(temporary, path)
        message = tab.wait_event("Network.webSocketFrameReceived", 60, lr.server_says("reload"))
        navigation = tab.wait_event("Page.frameNavigated", 60, cdp.is_main_frame)
        load = tab.wait_event("Page.loadEventFired", 60)
        for spans, event in ((told, message), (navigated, navigation), (loaded, load)):
            spans.append((event.time - start) * 1000)
        lr.connected(tab)
    with open(path, "wb") as f:
        f.write(original)
    after = memory(process.pid)
    browser.close()
    process.send_signal(2)
    process.wait(timeout=60)

    def figures(spans):
        spans.sort()
        return "median %.0f ms, p90 %.0f ms" % (statistics.median(spans),
                                                spans[int(len(spans) * 0.9)])
    print("%d edits; reload message in the tab: %s; page navigated: %s; page loaded: %s; "
          "watching process: %d MiB before, %d MiB after, peak %d MiB" %
          (edits, figures(told), figures(navigated), figures(loaded),
           before["VmRSS"], after["VmRSS"], after["VmHWM"]))


if __name__ == "__main__":
    main()
