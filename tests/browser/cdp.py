"""A small client of Chromium's DevTools protocol for wox's browser tests.

Chromium is started with --remote-debugging-pipe: it reads the protocol's
commands from its file descriptor 3 and writes replies and events to its file
descriptor 4, each message a JSON text ended by a NUL byte. No WebSocket and
no port are needed, and the browser can talk to nobody else.

    browser = Browser.start(scratch)
    try:
        tab = browser.new_tab("http://127.0.0.1:8000/")
        tab.evaluate("document.title")
        tab.wait_event("Page.loadEventFired", 30)
    finally:
        browser.close()

A reader thread takes every message as it arrives and stamps it with
time.monotonic(): replies go to the command waiting for them, events to the
queue of the session (tab) they belong to. Every event is also kept in the
session's history (Session.events), so that a test can count what happened
and a benchmark can tell when it happened.

Only Python's standard library is used.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# The flags every test runs Chromium with: headless, and nothing that talks to
# the network on its own or changes between runs.
FLAGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
]

# How long a command waits for its reply unless told otherwise: long enough
# for a loaded machine, short enough that a hung browser fails the test.
REPLY_TIMEOUT = 60


# Run between fork and Chromium: moves the two pipe ends it is given to fds 3
# and 4 (through fds above both, so that neither overwrites the other), closes
# the originals and execs the command that follows.
_PLACE_PIPE = """
import fcntl, os, sys
ends = [int(sys.argv[1]), int(sys.argv[2])]
high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in ends]
for fd in ends:
    os.close(fd)
for number, fd in zip((3, 4), high):
    os.dup2(fd, number)
    os.close(fd)
os.execv(sys.argv[3], sys.argv[3:])
"""


class NoChromium(Exception):
    """Chromium is not there. skip is true when WOX_BROWSER_TEST=skip asks
    for the test to be skipped rather than failed."""

    def __init__(self, message, skip):
        super().__init__(message)
        self.skip = skip


class ProtocolError(Exception):
    """A command was answered with an error, or the browser went away."""


def find_chromium():
    """Returns the Chromium program: the one WOX_CHROMIUM names, else
    `chromium` on PATH. Raises NoChromium with the message the shell tests
    print when there is none."""
    named = os.environ.get("WOX_CHROMIUM", "")
    if named:
        if not (os.path.isfile(named) and os.access(named, os.X_OK)):
            raise NoChromium(
                "WOX_CHROMIUM=%s is not an executable program" % named, False)
        return named
    found = shutil.which("chromium")
    if found:
        return found
    if os.environ.get("WOX_BROWSER_TEST", "") == "skip":
        raise NoChromium("Chromium not found and WOX_BROWSER_TEST=skip", True)
    raise NoChromium(
        "the browser test needs Chromium: install it (Debian package"
        " chromium:\n"
        "      apt-get install chromium), or name it in WOX_CHROMIUM, or set\n"
        "      WOX_BROWSER_TEST=skip to skip this test", False)


def chromium_or_exit():
    """find_chromium() for a test's main program: prints SKIP (exit 77) or
    FAIL (exit 1) when there is no Chromium."""
    try:
        return find_chromium()
    except NoChromium as missing:
        print("%s: %s" % ("SKIP" if missing.skip else "FAIL", missing),
              flush=True)
        sys.exit(77 if missing.skip else 1)


class Event:
    """One event: its method, its params and the time.monotonic() at which
    the reader thread took it off the pipe."""

    __slots__ = ("method", "params", "time")

    def __init__(self, method, params, arrived):
        self.method = method
        self.params = params
        self.time = arrived

    def __repr__(self):
        return "Event(%r, %r, %.6f)" % (self.method, self.params, self.time)


class Session:
    """The browser itself (session_id None) or one tab attached with
    flatten=True. Commands sent through it carry its sessionId; the events
    that carry that sessionId come to its queue."""

    def __init__(self, browser, session_id):
        self.browser = browser
        self.session_id = session_id
        # Everything that arrived for this session, in order, never emptied.
        self.events = []
        # What wait_event has not taken yet.
        self._pending = []

    def send(self, method, params=None, timeout=REPLY_TIMEOUT):
        """Sends a command and returns the result of its reply. Raises
        ProtocolError on an error reply, TimeoutError when none comes."""
        return self.browser._call(self.session_id, method, params or {},
                                  timeout)

    def wait_event(self, method, timeout, predicate=None):
        """Takes from the queue the first event named method (for which
        predicate(params) is true, when given) and returns it, waiting up to
        timeout seconds for it to arrive. Events it passes over stay queued.
        Raises TimeoutError when none comes."""
        deadline = time.monotonic() + timeout
        cond = self.browser._cond
        with cond:
            while True:
                for i, event in enumerate(self._pending):
                    if event.method == method and (
                            predicate is None or predicate(event.params)):
                        del self._pending[i]
                        return event
                if self.browser._gone:
                    raise ProtocolError(
                        "the browser went away while waiting for " + method)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(
                        "no %s event came in %g seconds" % (method, timeout))
                cond.wait(left)

    def flush(self):
        """Empties the queue and returns a mark: the number of events in the
        history so far, for events_since()."""
        with self.browser._cond:
            self._pending.clear()
            return len(self.events)

    def events_since(self, mark, method=None, predicate=None):
        """The events that arrived after flush() returned mark, those named
        method (for which predicate(params) is true) when given."""
        with self.browser._cond:
            events = self.events[mark:]
        return [e for e in events
                if (method is None or e.method == method)
                and (predicate is None or predicate(e.params))]

    def _add(self, event):
        # Called by the reader thread with the condition held.
        self.events.append(event)
        self._pending.append(event)


class Tab(Session):
    """A page target. target_id names it to the Target domain."""

    def __init__(self, browser, session_id, target_id):
        super().__init__(browser, session_id)
        self.target_id = target_id

    def evaluate(self, expression, timeout=REPLY_TIMEOUT):
        """Runs a JavaScript expression in the page and returns its value
        (returnByValue: what JSON can carry). An exception thrown in the page
        is raised as ProtocolError."""
        result = self.send("Runtime.evaluate", {
            "expression": expression,
            "returnByValue": True,
            "awaitPromise": True,
        }, timeout)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            thrown = details.get("exception", {}).get("description")
            raise ProtocolError("%s threw: %s" % (
                expression, thrown or details.get("text", "an exception")))
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what=None):
        """Evaluates expression again and again until its value is truthy,
        and returns that value. While the page navigates an evaluation can
        fail (its context is gone); those failures are retried. Raises
        TimeoutError, naming what (or the expression), when the value stays
        falsy for timeout seconds."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            try:
                value = self.evaluate(expression, max(1, timeout))
                if value:
                    return value
                last = "it gave %r" % (value,)
            except ProtocolError as failure:
                if self.browser._gone:
                    raise
                last = str(failure)
            if time.monotonic() >= deadline:
                raise TimeoutError(
                    "%s did not come true in %g seconds (%s)"
                    % (what or expression, timeout, last))
            time.sleep(0.05)

    def navigate(self, url, timeout=REPLY_TIMEOUT):
        """Loads url in the tab and waits until the document has loaded."""
        result = self.send("Page.navigate", {"url": url}, timeout)
        if result.get("errorText"):
            raise ProtocolError("cannot load %s: %s" % (url,
                                                        result["errorText"]))
        self.wait_for("document.readyState === 'complete' && location.href",
                      timeout, "the load of " + url)

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target_id})


def is_main_frame(params):
    """A predicate for Page.frameNavigated: the tab's own frame, not an
    iframe's."""
    return "parentId" not in params.get("frame", {})


class Browser(Session):
    """A Chromium process and the browser-wide session of its pipe."""

    @classmethod
    def start(cls, scratch, chromium=None, flags=()):
        """Starts Chromium (find_chromium() unless named) with a fresh user
        data dir in the directory scratch, with FLAGS and any flags given."""
        return cls(chromium or find_chromium(), scratch, list(flags))

    def __init__(self, chromium, scratch, flags):
        super().__init__(self, None)
        self._cond = threading.Condition()
        self._replies = {}
        self._next_id = 0
        self._gone = False
        self._sessions = {None: self}
        self._write_lock = threading.Lock()
        self.profile = tempfile.mkdtemp(prefix="profile.", dir=scratch)
        self.log_name = self.profile + ".log"
        args = [chromium] + FLAGS + flags + [
            "--user-data-dir=" + self.profile, "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            # Chromium run as root does not start without it.
            args.append("--no-sandbox")
        args.append("about:blank")

        # The browser reads commands from its fd 3 and writes to its fd 4.
        # Popen keeps passed descriptors at their own numbers, so a small
        # Python program puts them in place and execs Chromium (same process).
        # preexec_fn could do it too, but is not safe once the reader threads
        # of other browsers are running.
        to_browser, self._out = os.pipe()
        self._in, from_browser = os.pipe()
        log = open(self.log_name, "wb")
        try:
            self.process = subprocess.Popen(
                [sys.executable, "-c", _PLACE_PIPE, str(to_browser),
                 str(from_browser)] + args,
                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                pass_fds=(to_browser, from_browser))
        except OSError:
            for fd in (to_browser, from_browser, self._in, self._out):
                os.close(fd)
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        finally:
            log.close()
        os.close(to_browser)
        os.close(from_browser)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        try:
            self.version = self.send("Browser.getVersion")
        except (ProtocolError, TimeoutError) as failure:
            said = self.log()
            self.close()
            raise ProtocolError("%s did not start: %s\n%s"
                                % (chromium, failure, said)) from None

    def log(self):
        """What Chromium printed on its stdout and stderr so far."""
        try:
            with open(self.log_name, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def new_tab(self, url, enable=("Page",), timeout=REPLY_TIMEOUT):
        """Opens a tab, attaches to it (flatten=True: its messages come over
        this pipe with its sessionId), enables the domains named in enable,
        loads url and waits until the document has loaded. The events of that
        first load stay queued (a test may wait for one of them); flush()
        before what is to be watched."""
        target = self.send("Target.createTarget", {"url": "about:blank"},
                           timeout)["targetId"]
        session = self.send("Target.attachToTarget",
                            {"targetId": target, "flatten": True},
                            timeout)["sessionId"]
        tab = Tab(self, session, target)
        with self._cond:
            self._sessions[session] = tab
        for domain in enable:
            tab.send(domain + ".enable", {}, timeout)
        tab.navigate(url, timeout)
        return tab

    def close(self, timeout=10):
        """Asks Chromium to quit, kills it if it lingers, and removes its user
        data dir. Safe to call more than once."""
        if self.process.poll() is None and not self._gone:
            try:
                self.send("Browser.close", {}, timeout)
            except (ProtocolError, TimeoutError, OSError):
                pass
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for fd in (self._out, self._in):
            try:
                os.close(fd)
            except OSError:
                pass
        self._out = self._in = -1
        shutil.rmtree(self.profile, ignore_errors=True)
        try:
            os.remove(self.log_name)
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _call(self, session_id, method, params, timeout):
        with self._cond:
            if self._gone:
                raise ProtocolError("the browser went away before " + method)
            self._next_id += 1
            call_id = self._next_id
        message = {"id": call_id, "method": method, "params": params}
        if session_id is not None:
            message["sessionId"] = session_id
        data = json.dumps(message).encode() + b"\0"
        with self._write_lock:
            try:
                while data:
                    data = data[os.write(self._out, data):]
            except OSError as failure:
                raise ProtocolError("cannot send %s: %s" % (method, failure))
        deadline = time.monotonic() + timeout
        with self._cond:
            while call_id not in self._replies:
                if self._gone:
                    raise ProtocolError(
                        "the browser went away before answering " + method)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("%s got no reply in %g seconds" % (
                        method, timeout))
                self._cond.wait(left)
            reply = self._replies.pop(call_id)
        if "error" in reply:
            raise ProtocolError("%s: %s" % (method, reply["error"].get(
                "message", reply["error"])))
        return reply.get("result", {})

    def _read(self):
        # The reader thread: splits what the pipe gives at NUL bytes and
        # hands each message on, until the browser closes its end.
        buffered = b""
        try:
            while True:
                chunk = os.read(self._in, 1 << 16)
                if not chunk:
                    break
                arrived = time.monotonic()
                buffered += chunk
                *messages, buffered = buffered.split(b"\0")
                if messages:
                    self._dispatch(messages, arrived)
        except OSError:
            pass
        with self._cond:
            self._gone = True
            self._cond.notify_all()

    def _dispatch(self, messages, arrived):
        with self._cond:
            for raw in messages:
                message = json.loads(raw)
                if "id" in message:
                    self._replies[message["id"]] = message
                    continue
                session = self._sessions.get(message.get("sessionId"))
                if session is not None:
                    session._add(Event(message.get("method"),
                                       message.get("params", {}), arrived))
            self._cond.notify_all()
