#!/usr/bin/env python3
"""livereload_test.py DRIVER SCRATCH

Checks wox's live reload in headless Chromium. DRIVER is the server's test
driver (wox_serve_driver ROOT PORT): it serves a directory of pages and takes
commands on stdin (notify, errors, clear, quit). The pages are opened in tabs
driven over the DevTools protocol (cdp.py), and each case checks what the
tabs do after a command: how many times they navigate, what they show.

Each case prints PASS or FAIL; the exit status is 1 when one fails, 77 when
Chromium is missing and WOX_BROWSER_TEST=skip, or when wox was built without
its server.
"""

import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

# A guard against hangs, not a measure: nothing here should take more than a
# fraction of it.
TIMEOUT = 30
# How long a tab is watched after its reload for one more that should not
# come.
SETTLE = 1.5

RED, GREEN, BLUE = "rgb(255, 0, 0)", "rgb(0, 128, 0)", "rgb(0, 0, 255)"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Skip(Exception):
    pass


class Driver:
    """The server's test driver, serving the directory root."""

    def __init__(self, program, root, log_name):
        self.log_name = log_name
        self.log = open(log_name, "w")
        self.process = subprocess.Popen(
            [program, root, "0"], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self.log, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        try:
            first = self._line("line from the driver")
        except Failure:
            self.quit()
            raise
        prefix = "serving http://127.0.0.1:"
        if (first is not None and first.startswith(prefix)
                and first.endswith("/") and first[len(prefix):-1].isdigit()):
            self.url = first[len("serving "):]
            return
        # Not serving: the driver says why on its first line, and ends.
        self.quit()
        said = ((first or "") + "\n" + self.output()).strip()
        if "built without" in said:
            raise Skip(said)
        raise Failure("the driver did not serve (status %s), it said:\n%s"
                      % (self.process.returncode, said))

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _line(self, what):
        try:
            return self.lines.get(timeout=TIMEOUT)
        except queue.Empty:
            raise Failure("no %s in %d seconds" % (what, TIMEOUT))

    def output(self):
        """What the driver printed on stderr, and on stdout that was not
        read."""
        if not self.log.closed:
            self.log.flush()
        with open(self.log_name) as f:
            said = f.read()
        while not self.lines.empty():
            line = self.lines.get()
            if line is not None:
                said += line + "\n"
        return said

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self._line("answer to %r" % line)
        check(answer == "ok", "the driver answered %r to %r, not 'ok'"
              % (answer, line))

    def quit(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.close()
                self.process.wait(TIMEOUT)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        if not self.log.closed:
            self.log.close()


class Site:
    """The pages the driver serves, and the tabs open on them."""

    def __init__(self, root, driver, browser):
        self.root = root
        self.driver = driver
        self.browser = browser
        self.tabs = []

    def path(self, name):
        return os.path.join(self.root, name)

    def save(self, name, text):
        """Writes name as an editor saves: to another name, then renamed over
        it, so that nothing ever reads half a file."""
        temporary = self.path("." + name + ".tmp")
        with open(temporary, "w") as f:
            f.write(text)
        os.replace(temporary, self.path(name))

    def page(self, name, body, head=""):
        self.save(name, "<!DOCTYPE html>\n<html><head><title>%s</title>%s"
                  "</head>\n<body>%s</body></html>\n" % (name, head, body))

    def open(self, name):
        """A tab on page name, once its live reload script is connected."""
        tab = self.browser.new_tab(self.driver.url + name,
                                   enable=("Page", "Network"))
        self.tabs.append(tab)
        connected(tab)
        return tab

    def close_tabs(self):
        for tab in self.tabs:
            try:
                tab.close()
            except (cdp.ProtocolError, TimeoutError):
                pass
        self.tabs = []


def server_says(command):
    """A predicate for Network.webSocketFrameReceived: a message of the live
    reload protocol (a JSON object) with that command."""
    def says(params):
        try:
            message = json.loads(params["response"]["payloadData"])
        except (KeyError, TypeError, ValueError):
            return False
        return isinstance(message, dict) and message.get("command") == command
    return says


def connected(tab):
    """Waits for the page's live reload socket to be greeted by the server:
    from then on, the server sends it what changes."""
    tab.wait_event("Network.webSocketFrameReceived", TIMEOUT,
                   server_says("hello"))


def reloaded(tab):
    """Waits for one navigation of the tab's own frame and its load, then for
    the new page to connect again."""
    tab.wait_event("Page.frameNavigated", TIMEOUT, cdp.is_main_frame)
    tab.wait_event("Page.loadEventFired", TIMEOUT)
    connected(tab)


def navigations(tab, mark):
    """How many times the tab navigated and loaded since flush() gave mark."""
    return (len(tab.events_since(mark, "Page.frameNavigated",
                                 cdp.is_main_frame)),
            len(tab.events_since(mark, "Page.loadEventFired")))


def check_once(tab, mark, what):
    """Checks the tab navigated and loaded once since mark, and was told to
    reload once: Chromium folds reloads asked for in quick succession into
    one navigation, so only the messages show a server that asks once per
    name."""
    count = navigations(tab, mark)
    check(count == (1, 1), "%s: the tab navigated %d times and loaded %d times"
          " instead of once" % ((what,) + count))
    told = tab.events_since(mark, "Network.webSocketFrameReceived",
                            server_says("reload"))
    check(len(told) == 1, "%s: the server told the tab to reload %d times:\n%s"
          % (what, len(told), "\n".join(
              e.params["response"]["payloadData"] for e in told)))


def text_of(tab):
    return tab.evaluate("document.body.textContent.trim()")


def reload_once(site, tab, names, text, what):
    """notify names (after text is saved), then checks the tab reloads once
    and shows text."""
    mark = tab.flush()
    site.driver.command(" ".join(["notify"] + [site.path(n) for n in names]))
    reloaded(tab)
    time.sleep(SETTLE)
    check_once(tab, mark, what)
    shown = text_of(tab)
    check(shown == text, "%s: the tab shows %r, not %r" % (what, shown, text))


def case_reload_once(site):
    site.page("one.htm", "first text")
    site.page("two.htm", "two")
    site.save("part.inc", "a part")
    tab = site.open("one.htm")
    check(text_of(tab) == "first text", "one.htm did not load as written")

    site.page("one.htm", "second text")
    reload_once(site, tab, ["one.htm"], "second text", "the first notify")
    site.page("one.htm", "third text")
    reload_once(site, tab, ["one.htm"], "third text", "the second notify")
    site.page("one.htm", "fourth text")
    reload_once(site, tab, ["part.inc", "one.htm", "two.htm"], "fourth text",
                "a notify of three names")


def case_eight_tabs(site):
    names = ["p%d.htm" % i for i in range(4)]
    for name in names:
        site.page(name, "old " + name)
    opened = [(site.open(name), name) for name in names + names]
    marks = [tab.flush() for tab, _ in opened]
    for name in names:
        site.page(name, "new " + name)
    site.driver.command("notify")
    for tab, _ in opened:
        reloaded(tab)
    time.sleep(SETTLE)
    for (tab, name), mark in zip(opened, marks):
        check_once(tab, mark, "a tab on " + name)
        shown = text_of(tab)
        check(shown == "new " + name, "a tab on %s shows %r after the reload"
              % (name, shown))


OVERLAY = ("(() => { const e = document.getElementById('wox-error-overlay');"
           " return e ? e.textContent : null; })()")

# What the errors command is given, and the text the overlay should show.
ERRORS = [
    ('page.src line 3: no such macro "X"',
     'page.src line 3: no such macro "X"'),
    (r"a.src line 1: <b> & </b>\nb.src line 2: not closed",
     "a.src line 1: <b> & </b>\nb.src line 2: not closed"),
]


def overlay_shows(tab, text, what):
    # Waits for the overlay to show text, then checks it is that text
    # exactly (a tab may first show the previous errors).
    try:
        tab.wait_for("%s === %s" % (OVERLAY, json.dumps(text)), TIMEOUT)
    except TimeoutError:
        raise Failure("%s shows %r as the overlay, not %r"
                      % (what, tab.evaluate(OVERLAY), text))


def case_error_overlay(site):
    site.page("err.htm", "<h1>the page</h1>")
    first = site.open("err.htm")
    for given, text in ERRORS:
        site.driver.command("errors " + given)
        overlay_shows(first, text, "the open tab")
        later = site.open("err.htm")
        overlay_shows(later, text, "a tab opened after the errors")
    site.driver.command("clear")
    for tab in site.tabs:
        tab.wait_for(OVERLAY + " === null", TIMEOUT, "the overlay's removal")
    marks = [tab.flush() for tab in site.tabs]
    site.driver.command("notify " + site.path("err.htm"))
    for tab in site.tabs:
        reloaded(tab)
    time.sleep(SETTLE)
    for tab, mark in zip(site.tabs, marks):
        check_once(tab, mark, "the notify after clear")
        check(tab.evaluate(OVERLAY) is None,
              "the overlay came back after clear and a reload")
        check(text_of(tab) == "the page", "a tab shows %r after the reload"
              % text_of(tab))


COLOR = "getComputedStyle(document.querySelector('h1')).color"


def case_css_only(site):
    site.save("style.css", "h1 { color: %s }\n" % RED)
    site.page("styled.htm", "<h1>styled</h1>",
              '<link rel="stylesheet" href="style.css">')
    tab = site.open("styled.htm")
    check(tab.evaluate(COLOR) == RED, "h1 is %s before the change, not red"
          % tab.evaluate(COLOR))
    tab.evaluate("window.__woxMarker = 1")
    mark = tab.flush()

    site.save("style.css", "h1 { color: %s }\n" % BLUE)
    site.driver.command("notify " + site.path("style.css"))
    tab.wait_for("%s === %s" % (COLOR, json.dumps(BLUE)), TIMEOUT,
                 "h1 turning blue")
    time.sleep(SETTLE)
    check(tab.evaluate("window.__woxMarker") == 1,
          "the page was reloaded for a change of style.css alone")
    check(navigations(tab, mark) == (0, 0),
          "the tab navigated for a change of style.css alone")

    # A batch with a page in it is not a CSS-only change: it reloads.
    site.save("style.css", "h1 { color: %s }\n" % GREEN)
    mark = tab.flush()
    site.driver.command("notify %s %s" % (site.path("style.css"),
                                          site.path("styled.htm")))
    reloaded(tab)
    time.sleep(SETTLE)
    check_once(tab, mark, "a notify of style.css and styled.htm")
    check(tab.evaluate("window.__woxMarker") is None,
          "the marker survived a notify of style.css and styled.htm")
    check(tab.evaluate(COLOR) == GREEN, "h1 is %s after the reload, not green"
          % tab.evaluate(COLOR))


CASES = [
    ("one reload per notify, showing the text saved before it",
     case_reload_once),
    ("eight tabs reload on one notify", case_eight_tabs),
    ("the error overlay", case_error_overlay),
    ("a CSS-only change restyles without a reload", case_css_only),
]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: livereload_test.py DRIVER SCRATCH")
    program, scratch = os.path.abspath(sys.argv[1]), sys.argv[2]
    chromium = cdp.chromium_or_exit()
    shutil.rmtree(scratch, ignore_errors=True)
    root = os.path.join(scratch, "site")
    os.makedirs(root)
    scratch = os.path.realpath(scratch)
    root = os.path.realpath(root)

    try:
        driver = Driver(program, root, os.path.join(scratch, "driver.log"))
    except Skip as reason:
        print("SKIP: " + str(reason))
        return 77
    except Failure as failure:
        print("FAIL: " + str(failure))
        return 1
    failed = 0
    browser = None
    try:
        browser = cdp.Browser.start(scratch, chromium)
        site = Site(root, driver, browser)
        for name, case in CASES:
            try:
                case(site)
                print("PASS: " + name, flush=True)
            except (Failure, TimeoutError, cdp.ProtocolError) as failure:
                print("FAIL: %s: %s" % (name, failure), flush=True)
                failed += 1
            finally:
                site.close_tabs()
    except (Failure, TimeoutError, cdp.ProtocolError) as failure:
        print("FAIL: %s" % failure)
        failed += 1
    finally:
        if failed:
            if browser is not None:
                said = browser.log().splitlines()
                print("--- the end of what Chromium said:")
                print("\n".join(said[-30:]))
            print("--- the driver said:\n" + driver.output())
        if browser is not None:
            browser.close()
        driver.quit()
    if not failed:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
