#!/usr/bin/env python3
"""serve_test.py WOX SCRATCH

wox -SERVE as an author uses it, in headless Chromium: a site is built and
served, its pages are open in tabs, and its sources are saved as an editor
saves them. Each case checks what the tabs do: they reload once per build,
after the new page is on disk; a failed build shows wox's messages over
the page until the next good one; a stylesheet changes without a reload.

Exit status: 1 when a case fails, 77 when Chromium is missing and
WOX_BROWSER_TEST=skip, or when wox was built without its server.
"""

import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
import livereload_test as lr  # noqa: E402

TIMEOUT = lr.TIMEOUT
BUILT = re.compile(r"^wox: \d+ changes?: \d+ pages? built")


class Serving:
    """wox -SERVE=0 on the site, its lines read as they come."""

    def __init__(self, wox, site):
        self.site = site
        self.lines = queue.Queue()
        self.seen = []
        self.process = subprocess.Popen(
            [wox, "-SERVE=0", "-QUIET", "@"], cwd=site, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        line = self.expect(r"^wox: (serving .* at (http://\S+)|-SERVE: .*)$")
        if line.group(2) is None:
            if "built without" in line.group(0):
                raise lr.Skip(line.group(0))
            raise lr.Failure(line.group(0))
        self.url = line.group(2)
        self.expect(r"^wox: watching ")

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect(self, pattern):
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise lr.Failure("wox printed no line matching %r; it said:\n%s"
                                 % (pattern, "\n".join(self.seen[-10:])))
            self.seen.append(line)
            match = re.search(pattern, line)
            if match:
                return match

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return -1


def save(site, name, text):
    """As an editor saves: another name in the same directory, renamed over."""
    directory, base = os.path.split(os.path.join(site, name))
    temporary = os.path.join(directory, "." + base + ".tmp")
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, os.path.join(site, name))


def on_disk(site, name):
    with open(os.path.join(site, name), "rb") as f:
        return f.read().decode("latin-1")


def page(body):
    return ('<FILE INCLUDE="inc/nav.inc"><P>%s</P>\n'
            '<LINK REL="stylesheet" HREF="style.css">\n' % body)


def open_tab(browser, serving, name):
    tab = browser.new_tab(serving.url + name, enable=("Page", "Network"))
    lr.connected(tab)
    return tab


def case_saves(serving, browser):
    """A page saved, then an include two pages read: each open tab reloads
    once, and shows the text the build put on disk."""
    site = serving.site
    a, b = open_tab(browser, serving, "a.htm"), open_tab(browser, serving, "b.htm")
    mark = a.flush()
    save(site, "a.src", page("a, saved"))
    serving.expect(BUILT.pattern)
    lr.reloaded(a)
    time.sleep(lr.SETTLE)
    lr.check_once(a, mark, "a page saved")
    lr.check(lr.text_of(a).endswith("a, saved"), "a.htm shows %r" % lr.text_of(a))
    marks = [a.flush(), b.flush()]
    save(site, "inc/nav.inc", "<P>nav, saved</P>\n")
    serving.expect(BUILT.pattern)
    for tab in (a, b):
        lr.reloaded(tab)
    time.sleep(lr.SETTLE)
    for tab, mark, name in ((a, marks[0], "a.htm"), (b, marks[1], "b.htm")):
        lr.check_once(tab, mark, "the include, in " + name)
        lr.check("nav, saved" in lr.text_of(tab), "%s shows %r" % (name, lr.text_of(tab)))
        lr.check("nav, saved" in on_disk(site, name), name + " on disk lacks the include")
    # The served page carries the script; the page on disk does not.
    lr.check("livereload.js" not in on_disk(site, "a.htm"), "the script reached a.htm on disk")


def case_overlay(serving, browser):
    """A failed build shows wox's messages, file and line, over the page;
    the next good build takes them away."""
    site = serving.site
    tab = open_tab(browser, serving, "a.htm")
    save(site, "a.src", "<P><USE NOPE></P>\n")
    serving.expect(r"the build failed")
    message = '[!] a.src line 1: macro NOPE has not been declared'
    tab.wait_for("(%s || '').indexOf(%s) >= 0" % (lr.OVERLAY, repr(message)), TIMEOUT,
                 "the overlay with wox's message")
    later = open_tab(browser, serving, "b.htm")
    later.wait_for("(%s || '').indexOf(%s) >= 0" % (lr.OVERLAY, repr(message)), TIMEOUT,
                   "the overlay in a tab opened after the failure")
    save(site, "a.src", page("a, mended"))
    serving.expect(BUILT.pattern)
    for each in (tab, later):
        each.wait_for(lr.OVERLAY + " === null", TIMEOUT, "the overlay's removal")
    tab.wait_for("document.body.textContent.indexOf('a, mended') >= 0", TIMEOUT,
                 "the mended page")


def case_stylesheet(serving, browser):
    """A stylesheet no page reads changes the open page without a reload."""
    site = serving.site
    tab = open_tab(browser, serving, "b.htm")
    color = "getComputedStyle(document.querySelector('p')).color"
    lr.check(tab.evaluate(color) == lr.RED, "p is %s, not red" % tab.evaluate(color))
    tab.evaluate("window.__woxMarker = 1")
    mark = tab.flush()
    save(site, "style.css", "p { color: %s }\n" % lr.BLUE)
    tab.wait_for("%s === %s" % (color, repr(lr.BLUE)), TIMEOUT, "the new colour")
    lr.check(tab.evaluate("window.__woxMarker") == 1, "the page was reloaded")
    lr.check(lr.navigations(tab, mark) == (0, 0), "the tab navigated")


CASES = [("saves reload once", case_saves), ("error overlay", case_overlay),
         ("stylesheet without reload", case_stylesheet)]


def make_site(site):
    os.makedirs(os.path.join(site, "inc"))
    save(site, "wox.rsp", "a.src a.htm\nb.src b.htm\n")
    save(site, "a.src", page("a"))
    save(site, "b.src", page("b"))
    save(site, "inc/nav.inc", "<P>nav</P>\n")
    save(site, "style.css", "p { color: %s }\n" % lr.RED)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: serve_test.py WOX SCRATCH")
    wox, scratch = os.path.abspath(sys.argv[1]), sys.argv[2]
    chromium = cdp.chromium_or_exit()
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    scratch = os.path.realpath(scratch)
    failed = 0
    browser = None
    for name, case in CASES:
        site = os.path.join(scratch, name.replace(" ", "_"))
        make_site(site)
        try:
            serving = Serving(wox, site)
        except lr.Skip as reason:
            print("SKIP: %s" % reason)
            return 77
        try:
            if browser is None:
                browser = cdp.Browser.start(scratch, chromium)
            case(serving, browser)
            print("PASS: " + name, flush=True)
        except (lr.Failure, TimeoutError, cdp.ProtocolError) as failure:
            print("FAIL: %s: %s\n--- wox said:\n%s" % (name, failure, "\n".join(serving.seen[-20:])),
                  flush=True)
            failed += 1
        code = serving.stop()
        if code not in (0, 1):
            print("FAIL: %s: wox ended with %d after Ctrl-C" % (name, code))
            failed += 1
    if browser is not None:
        browser.close()
    if not failed:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
