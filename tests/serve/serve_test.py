#!/usr/bin/env python3
"""The development server over the wire, against its test driver.

Usage: serve_test.py GROUP DRIVER SCRATCH HTTP_BUILT
GROUP is one of files, safety, sturdy, live (see GROUPS at the end).
HTTP_BUILT is 1 when the build has libmicrohttpd: then a driver that says it
was built without its server is a failure; else every group is skipped
(exit 77) once the driver has said exactly that.

Every status line, header, body and message is checked exactly. Timeouts
only guard against a hang; nothing here depends on how fast anything is.
"""

import base64
import hashlib
import json
import os
import re
import resource
import shutil
import socket
import struct
import subprocess
import sys

SKIPPED = 77
GUARD = 30  # seconds before a socket that never answers fails the test
TAG = b'<script src="/__wox/livereload.js"></script>'
BUILT_WITHOUT = ("this wox was built without its HTTP server "
                 "(Debian package libmicrohttpd-dev, then rebuild)")
HELLO = ('{"command":"hello","protocols":'
         '["http://livereload.com/protocols/official-7"]}')
HELLO_ANSWER = ('{"command":"hello","protocols":'
                '["http://livereload.com/protocols/official-7"],"serverName":"wox"}')

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)
    return condition


def equal(actual, expected, what):
    return check(actual == expected, "%s: %r, expected %r" % (what, actual, expected))


class Driver:
    """wox_serve_driver ROOT PORT, its commands written to its input."""

    def __init__(self, driver, root, port=0):
        self.process = subprocess.Popen([driver, root, str(port)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        self.first = self.process.stdout.readline().decode(errors="replace")
        match = re.fullmatch(r"serving http://127\.0\.0\.1:(\d+)/\n", self.first)
        self.port = int(match.group(1)) if match else None

    def command(self, line):
        data = line if isinstance(line, bytes) else line.encode()
        self.process.stdin.write(data + b"\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        equal(answer, b"ok\n", "the driver's answer to %r" % line)

    def quit(self):
        if self.process.poll() is None:
            self.command("quit")
            equal(self.process.wait(timeout=GUARD), 0, "the driver's exit status")


# ---- HTTP -----------------------------------------------------------------

class Response:
    def __init__(self, status, headers, body):
        self.status = status  # the status line, as sent
        self.headers = headers  # lower-case name: value
        self.body = body


def read_until(sock, data, marker):
    while marker not in data:
        more = sock.recv(65536)
        if not more:
            raise ConnectionError("the server closed the connection first")
        data += more
    return data


def parse_head(head):
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers


def request(port, path, method="GET", headers=None, host=None):
    """One request on a connection of its own; the body read to the end
    of the connection, so that nothing the server sends goes unseen."""
    fields = {"Host": host if host is not None else "127.0.0.1:%d" % port,
              "Connection": "close"}
    fields.update(headers or {})
    text = "%s %s HTTP/1.1\r\n" % (method, path)
    for name, value in fields.items():
        if value is not None:
            text += "%s: %s\r\n" % (name, value)
    with socket.create_connection(("127.0.0.1", port), timeout=GUARD) as sock:
        sock.sendall(text.encode("latin-1") + b"\r\n")
        data = read_until(sock, b"", b"\r\n\r\n")
        while True:
            more = sock.recv(65536)
            if not more:
                break
            data += more
    head, _, body = data.partition(b"\r\n\r\n")
    status, headers_read = parse_head(head)
    return Response(status, headers_read, body)


def get(port, path, **options):
    return request(port, path, **options)


STATUS = {
    200: "HTTP/1.1 200 OK",
    301: "HTTP/1.1 301 Moved Permanently",
    304: "HTTP/1.1 304 Not Modified",
    400: "HTTP/1.1 400 Bad Request",
    403: "HTTP/1.1 403 Forbidden",
    404: "HTTP/1.1 404 Not Found",
    405: "HTTP/1.1 405 Method Not Allowed",
    426: "HTTP/1.1 426 Upgrade Required",
}


# ---- WebSocket --------------------------------------------------------------

def accept_key(key):
    digest = hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()
    return base64.b64encode(digest).decode()


def client_frame(opcode, payload, final=True, mask=b"\x11\x22\x33\x44", masked=True):
    first = (0x80 if final else 0) | opcode
    length = len(payload)
    if length <= 125:
        header = bytes([first, (0x80 if masked else 0) | length])
    elif length <= 65535:
        header = bytes([first, (0x80 if masked else 0) | 126]) + struct.pack(">H", length)
    else:
        header = bytes([first, (0x80 if masked else 0) | 127]) + struct.pack(">Q", length)
    if not masked:
        return header + payload
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class Page:
    """A page's WebSocket, as the live-reload script keeps it."""

    def __init__(self, port, hello=True, headers=None, host=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=GUARD)
        key = base64.b64encode(os.urandom(16)).decode()
        fields = {"Host": host or "127.0.0.1:%d" % port, "Upgrade": "websocket",
                  "Connection": "Upgrade", "Sec-WebSocket-Key": key,
                  "Sec-WebSocket-Version": "13"}
        fields.update(headers or {})
        text = "GET /livereload HTTP/1.1\r\n"
        for name, value in fields.items():
            if value is not None:
                text += "%s: %s\r\n" % (name, value)
        self.sock.sendall(text.encode() + b"\r\n")
        data = read_until(self.sock, b"", b"\r\n\r\n")
        head, _, self.pending = data.partition(b"\r\n\r\n")
        self.status, self.headers = parse_head(head)
        self.key = key
        if hello and self.status.startswith("HTTP/1.1 101"):
            self.send_text(HELLO)
            equal(self.receive(), (0x1, HELLO_ANSWER.encode()), "the answer to hello")

    def send(self, data):
        self.sock.sendall(data)

    def send_text(self, text):
        self.send(client_frame(0x1, text.encode()))

    def _take(self, count):
        while len(self.pending) < count:
            more = self.sock.recv(65536)
            if not more:
                raise ConnectionError("the server closed the WebSocket")
            self.pending += more
        taken, self.pending = self.pending[:count], self.pending[count:]
        return taken

    def receive(self):
        """The next frame from the server: (opcode, payload). The server's
        frames are final and never masked."""
        first, second = self._take(2)
        check(first & 0x80, "a server frame is final")
        check(not second & 0x80, "a server frame is not masked")
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._take(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._take(8))[0]
        return first & 0x0F, self._take(length)

    def messages_until_pong(self):
        """The texts the server sent before the answer to a ping of ours:
        it answers in order, so whatever was queued before the ping came
        first, and nothing queued is missed."""
        token = os.urandom(8)
        self.send(client_frame(0x9, token))
        texts = []
        while True:
            opcode, payload = self.receive()
            if opcode == 0xA:
                equal(payload, token, "the pong's payload")
                return texts
            equal(opcode, 0x1, "a message's opcode")
            texts.append(payload.decode())

    def closed(self):
        """Whether the server closed the connection (after its frames)."""
        try:
            while True:
                more = self.sock.recv(65536)
                if not more:
                    return True
                self.pending += more
        except (ConnectionResetError, socket.timeout):
            return False

    def close(self):
        self.sock.close()


def reload_message(path):
    return json.dumps({"command": "reload", "path": path, "liveCSS": True},
                      separators=(",", ":"))


# ---- Fixtures -----------------------------------------------------------------

def write(path, data, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    if mtime is not None:
        os.utime(path, ns=(mtime, mtime))


def make_tree(scratch):
    """root/ with pages, a file of each type, directories with and without
    an index, and symlinks in and out; outside/ and rootx/ beside it."""
    shutil.rmtree(scratch, ignore_errors=True)
    root = os.path.join(scratch, "root")
    write(os.path.join(root, "index.htm"), "<html><body><p>top</p></body></html>\n")
    write(os.path.join(root, "dir", "index.htm"), "<BODY>dir</BODY>")
    write(os.path.join(root, "dir", "page.htm"), "<body>page</body>")
    write(os.path.join(root, "html", "index.html"), "<p>html index, no body end")
    os.makedirs(os.path.join(root, "bare"))
    write(os.path.join(root, "style.css"), "h1 { color: red }\n")
    write(os.path.join(scratch, "outside", "secret.txt"), "secret\n")
    write(os.path.join(scratch, "rootx", "secret.txt"), "beside\n")
    links = {
        "in.css": "style.css",
        "dirlink": "dir",
        "absolute.css": os.path.join(root, "style.css"),
        "out.txt": "../outside/secret.txt",
        "absolute-out.txt": os.path.join(scratch, "outside", "secret.txt"),
        "outdir": "../outside",
        "beside.txt": "../rootx/secret.txt",
        "loop": "loop",
    }
    for name, target in links.items():
        os.symlink(target, os.path.join(root, name))
    os.mkfifo(os.path.join(root, "fifo"))
    return root


# ---- files: types, pages, directories, HEAD, validators -----------------------

TYPES = [
    ("a.htm", "text/html"), ("b.html", "text/html"), ("s.css", "text/css"),
    ("x.js", "text/javascript"), ("m.mjs", "text/javascript"),
    ("d.json", "application/json"), ("r.txt", "text/plain"), ("i.svg", "image/svg+xml"),
    ("i.gif", "image/gif"), ("i.png", "image/png"), ("UPPER.PNG", "image/png"),
    ("i.jpg", "image/jpeg"), ("i.jpeg", "image/jpeg"), ("i.webp", "image/webp"),
    ("i.avif", "image/avif"), ("i.bmp", "image/bmp"), ("i.heic", "image/heic"),
    ("i.heif", "image/heif"), ("favicon.ico", "image/vnd.microsoft.icon"),
    ("f.woff", "font/woff"), ("f.woff2", "font/woff2"), ("d.pdf", "application/pdf"),
    ("feed.xml", "application/xml"), ("archive.tar.gz", "application/octet-stream"),
    ("noextension", "application/octet-stream"),
]

# Pages as stored: the tag goes before the last </body> (any case), else
# at the end. The last one has it across 16384 bytes from the end, where
# the server's backward reading of the page is cut into pieces.
PAGES = [
    ("plain.htm", b"<html><body><p>x</p></body></html>\n"),
    ("upper.htm", b"<HTML><BODY>x</BODY></HTML>"),
    ("twice.html", b"<body>a</body><!-- </body> -->b</Body>"),
    ("none.htm", b"<p>no end tag"),
    ("cut.htm", b"<body>cut</body"),
    ("empty.htm", b""),
    ("across.htm", b"a" * 20000 + b"</body>" + b"b" * 16380),
]


def script_place(text):
    place = text.lower().rfind(b"</body>")
    return place if place >= 0 else len(text)


def test_files(driver, scratch):
    root = make_tree(scratch)
    for name, _ in TYPES:
        write(os.path.join(root, "types", name), "bytes of " + name)
    stored = {}
    for name, text in PAGES:
        path = os.path.join(root, "pages", name)
        write(path, text, mtime=1700000000123456789)
        stored[name] = os.stat(path)
    server = Driver(driver, root)
    port = server.port
    try:
        for name, content_type in TYPES:
            response = get(port, "/types/" + name)
            equal(response.status, STATUS[200], name)
            equal(response.headers.get("content-type"), content_type, name + " type")
            equal(response.headers.get("x-content-type-options"), "nosniff", name + " nosniff")
            equal(response.headers.get("cache-control"), "no-cache", name + " cache")
            if content_type != "text/html":
                equal(response.body, ("bytes of " + name).encode(), name + " body")

        for name, text in PAGES:
            place = script_place(text)
            response = get(port, "/pages/" + name)
            expected = text[:place] + TAG + text[place:]
            equal(response.status, STATUS[200], name)
            check(response.body == expected, "%s is sent with the tag at %d" % (name, place))
            equal(response.body.count(TAG), 1, name + ": the tags sent")
            equal(response.headers.get("content-length"), str(len(expected)), name + " length")
            path = os.path.join(root, "pages", name)
            with open(path, "rb") as f:
                equal(f.read(), text, name + " on disk")
            equal(os.stat(path).st_mtime_ns, stored[name].st_mtime_ns, name + " not touched")

        # Directories: the index of one named with its slash, a redirect
        # for one named without, nothing for one without an index.
        for path, status, body in [
                ("/", 200, b"<html><body><p>top</p>" + TAG + b"</body></html>\n"),
                ("/dir/", 200, b"<BODY>dir" + TAG + b"</BODY>"),
                ("/html/", 200, b"<p>html index, no body end" + TAG),
                ("/dirlink/page.htm", 200, b"<body>page" + TAG + b"</body>"),
                ("/bare/", 404, b"404 Not Found\n"),
                ("/style.css/", 404, b"404 Not Found\n"),
                ("/missing.htm", 404, b"404 Not Found\n")]:
            response = get(port, path)
            equal(response.status, STATUS[status], path)
            equal(response.body, body, path + " body")
        for path, location in [("/dir", "/dir/"), ("/pages", "/pages/"),
                               ("//dir", "/dir/"), ("/dir%20x/..%2e", None)]:
            response = get(port, path)
            if location is None:
                equal(response.status, STATUS[404], path)
                continue
            equal(response.status, STATUS[301], path)
            equal(response.headers.get("location"), location, path + " location")
        os.makedirs(os.path.join(root, "a dir"))
        response = get(port, "/a%20dir")
        equal(response.headers.get("location"), "/a%20dir/", "an escaped redirect")

        # HEAD: the same headers as GET, and no body at all.
        for path in ["/pages/plain.htm", "/style.css"]:
            full = get(port, path)
            head = request(port, path, method="HEAD")
            equal(head.status, STATUS[200], "HEAD " + path)
            equal(head.body, b"", "HEAD %s body" % path)
            for name in ["content-length", "content-type", "etag", "last-modified"]:
                equal(head.headers.get(name), full.headers.get(name), "HEAD %s %s" % (path, name))

        files_validators(port, root)
    finally:
        server.quit()


def files_validators(port, root):
    page = "/pages/plain.htm"
    first = get(port, page)
    etag = first.headers.get("etag")
    equal(first.headers.get("last-modified"), "Tue, 14 Nov 2023 22:13:20 GMT", "Last-Modified")
    check(re.fullmatch(r'"[0-9a-f]+(-[0-9a-f]+){4}"', etag or ""), "a page's ETag: %r" % etag)
    css = get(port, "/style.css").headers.get("etag")
    check(re.fullmatch(r'"[0-9a-f]+(-[0-9a-f]+){3}"', css or ""), "a stylesheet's ETag: %r" % css)
    cases = [
        ({"If-None-Match": etag}, 304),
        ({"If-None-Match": "W/" + etag}, 304),
        ({"If-None-Match": '"other", ' + etag}, 304),
        ({"If-None-Match": "*"}, 304),
        ({"If-None-Match": '"other"'}, 200),
        ({"If-Modified-Since": "Tue, 14 Nov 2023 22:13:20 GMT"}, 304),
        ({"If-Modified-Since": "Wed, 15 Nov 2023 00:00:00 GMT"}, 304),
        ({"If-Modified-Since": "Mon, 13 Nov 2023 22:13:20 GMT"}, 200),
        ({"If-Modified-Since": "yesterday"}, 200),
        # If-None-Match decides alone when there is one.
        ({"If-None-Match": '"other"', "If-Modified-Since": "Wed, 15 Nov 2023 00:00:00 GMT"},
         200),
    ]
    for headers, status in cases:
        response = get(port, page, headers=headers)
        equal(response.status, STATUS[status], "validators %r" % headers)
        if status == 304:
            equal(response.body, b"", "a 304's body")
            equal(response.headers.get("etag"), etag, "a 304's ETag")
    # The same size, a nanosecond later: another ETag.
    path = os.path.join(root, "pages", "plain.htm")
    os.utime(path, ns=(1700000000123456790, 1700000000123456790))
    later = get(port, page, headers={"If-None-Match": etag})
    equal(later.status, STATUS[200], "a changed page against its old ETag")
    check(later.headers.get("etag") not in (None, etag), "a changed page has a new ETag")


# ---- safety: paths, symlinks, Host, methods ---------------------------------------

TRAVERSALS = [
    "/../outside/secret.txt", "/%2e%2e/outside/secret.txt", "/%2E%2e%2foutside/secret.txt",
    "/..%2foutside/secret.txt", "/dir/..%2f..%2foutside/secret.txt",
    "/a/..%2f..%2fetc/passwd", "/../", "/%2e%2e/", "/.%2e/outside/secret.txt",
    "/dir/../index.htm", "/./index.htm", "/index.htm%00.png", "/dir%5c..%5c..%5coutside",
    "/dir\\..\\..\\outside\\secret.txt", "/%252e%252e/outside/secret.txt",
]

SYMLINKS = [
    ("/in.css", 200), ("/absolute.css", 200), ("/dirlink/index.htm", 200),
    ("/out.txt", 404), ("/absolute-out.txt", 404), ("/outdir/secret.txt", 404),
    ("/beside.txt", 404), ("/loop", 404), ("/fifo", 404),
]

METHODS = ["POST", "PUT", "DELETE", "OPTIONS", "PATCH"]


def test_safety(driver, scratch):
    root = make_tree(scratch)
    server = Driver(driver, root)
    port = server.port
    try:
        for path in TRAVERSALS:
            response = get(port, path)
            equal(response.status, STATUS[404], "traversal " + path)
            check(b"secret" not in response.body, "nothing of outside in " + path)
        for path in ["/%zz", "/%2", "/%"]:
            equal(get(port, path).status, STATUS[400], "a broken escape " + path)
        for path, status in [("//index.htm", 200), ("/dir//page.htm", 200)]:
            equal(get(port, path).status, STATUS[status], "double slash " + path)

        for path, status in SYMLINKS:
            response = get(port, path)
            equal(response.status, STATUS[status], "symlink " + path)
            if status == 200 and path.endswith(".css"):
                equal(response.body, b"h1 { color: red }\n", "symlink %s body" % path)

        for host, status in [
                ("127.0.0.1:%d" % port, 200), ("localhost:%d" % port, 200),
                ("[::1]:%d" % port, 200), ("LocalHost:%d" % port, 200),
                ("evil.example", 403), ("evil.example:%d" % port, 403),
                ("localhost.evil.example:%d" % port, 403), ("127.0.0.1", 403),
                ("127.0.0.1:%d" % (port + 1), 403), ("127.0.0.1:%d0" % port, 403),
                ("", 403)]:
            response = get(port, "/style.css", host=host)
            equal(response.status, STATUS[status], "Host %r" % host)
            if status == 403:
                check(b"color" not in response.body, "nothing sent for Host %r" % host)
        # HTTP/1.0 without a Host at all.
        with socket.create_connection(("127.0.0.1", port), timeout=GUARD) as sock:
            sock.sendall(b"GET /style.css HTTP/1.0\r\n\r\n")
            data = read_until(sock, b"", b"\r\n\r\n")
        equal(data.split(b"\r\n")[0].partition(b" ")[2], b"403 Forbidden",
              "a request without a Host")

        for method in METHODS:
            response = request(port, "/style.css", method=method,
                               headers={"Content-Length": "0"})
            equal(response.status, STATUS[405], method)
            equal(response.headers.get("allow"), "GET, HEAD", method + " Allow")
    finally:
        server.quit()


# ---- sturdy: the port in use, clients that go, many pages ----------------------------

def test_sturdy(driver, scratch):
    root = make_tree(scratch)
    big = os.path.join(root, "big.bin")
    with open(big, "wb") as f:
        f.truncate(64 << 20)
    write(os.path.join(root, "big.htm"), b"<body>" + b"x" * (8 << 20) + b"</body>")

    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        busy = taken.getsockname()[1]
        refused = Driver(driver, root, busy)
        equal(refused.first,
              "port %d is in use (another server? pick another with -SERVE=PORT)\n" % busy,
              "a port in use")
        equal(refused.process.wait(timeout=GUARD), 1, "the exit status for a port in use")

    server = Driver(driver, root)
    port = server.port
    try:
        # Clients that go after a few bytes of a large file or page, with a
        # plain close or a reset.
        for path in ["/big.bin", "/big.htm"] * 3:
            for reset in (False, True):
                sock = socket.create_connection(("127.0.0.1", port), timeout=GUARD)
                sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                              % (path, port)).encode())
                check(sock.recv(16).startswith(b"HTTP/1.1 200"), "the start of " + path)
                if reset:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                    struct.pack("ii", 1, 0))
                sock.close()
        # A page that goes halfway through a frame, and one mid-handshake.
        half = Page(port)
        half.send(client_frame(0x1, b"x" * 100)[:20])
        half.close()
        raw = socket.create_connection(("127.0.0.1", port), timeout=GUARD)
        raw.sendall(b"GET /livereload HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpg" % port)
        raw.close()
        response = get(port, "/style.css")
        equal(response.status, STATUS[200], "an answer after clients went")
        equal(response.body, b"h1 { color: red }\n", "the body after clients went")

        # Hundreds of pages at once: every one is told, once.
        wanted = 400
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < wanted + 64:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, wanted + 64), hard))
        pages = [Page(port) for _ in range(wanted)]
        server.command("notify " + os.path.join(root, "index.htm"))
        told = sum(page.messages_until_pong() == [reload_message("/index.htm")]
                   for page in pages)
        equal(told, wanted, "pages told of the change")
        for page in pages:
            page.close()
        equal(get(port, "/style.css").status, STATUS[200], "an answer after the pages went")

        # A second server on the same port is told it is in use.
        second = Driver(driver, root, port)
        equal(second.first, "port %d is in use (another server? pick another with -SERVE=PORT)\n"
              % port, "a port another server uses")
        equal(second.process.wait(timeout=GUARD), 1, "the second server's exit status")
    finally:
        server.quit()

    # Started again on the same port at once, with the connections of the
    # last run still closing, as the watch loop restarts it.
    again = Driver(driver, root, port)
    try:
        equal(again.port, port, "the port of the server started again")
        equal(get(port, "/style.css").status, STATUS[200], "an answer after a restart")
    finally:
        again.quit()


# ---- live: the handshake, hello, reloads, errors, frames ---------------------------

def test_live(driver, scratch):
    root = make_tree(scratch)
    server = Driver(driver, root)
    port = server.port
    try:
        live_handshake(port)
        live_reloads(server, port, root)
        live_errors(server, port)
        live_frames(server, port, root)
        # Closing the server closes every page with "going away" (1001).
        page = Page(port)
        server.quit()
        equal(page.receive(), (0x8, struct.pack(">H", 1001)), "the close as the server ends")
        check(page.closed(), "the socket closes as the server ends")
    finally:
        server.quit()


def live_handshake(port):
    page = Page(port, hello=False)
    equal(page.status, "HTTP/1.1 101 Switching Protocols", "the upgrade")
    equal(page.headers.get("sec-websocket-accept"), accept_key(page.key), "the accept key")
    equal(page.headers.get("upgrade"), "websocket", "the Upgrade header")
    equal(page.headers.get("connection", "").lower(), "upgrade", "the Connection header")
    page.send_text(HELLO)
    equal(page.receive(), (0x1, HELLO_ANSWER.encode()), "hello")
    page.close()
    origin = "http://127.0.0.1:%d" % port
    for headers, host, status in [
            ({"Origin": origin}, None, 101),
            ({"Origin": "http://localhost:%d" % port}, None, 101),
            ({"Origin": "http://evil.example"}, None, 403),
            ({"Origin": "http://127.0.0.1:%d" % (port + 1)}, None, 403),
            ({"Origin": "null"}, None, 403),
            ({"Origin": origin}, "evil.example:%d" % port, 403),
            ({"Sec-WebSocket-Key": None}, None, 400),
            ({"Sec-WebSocket-Key": "short"}, None, 400),
            ({"Sec-WebSocket-Version": "8"}, None, 426),
            ({"Upgrade": None}, None, 426)]:
        page = Page(port, hello=False, headers=headers, host=host)
        expected = STATUS.get(status, "HTTP/1.1 101 Switching Protocols")
        equal(page.status, expected, "the upgrade with %r, Host %r" % (headers, host))
        page.close()


def live_reloads(server, port, root):
    def named(*names):
        return " ".join(os.path.join(root, name) for name in names)

    cases = [
        ("notify " + named("index.htm"), [reload_message("/index.htm")]),
        ("notify " + named("dir/page.htm"), [reload_message("/dir/page.htm")]),
        ("notify " + named("index.htm", "dir/page.htm"), [reload_message("/")]),
        ("notify", [reload_message("/")]),
        ("notify " + named("style.css"), [reload_message("/style.css")]),
        ("notify " + named("style.css", "dir/more.CSS"),
         [reload_message("/style.css"), reload_message("/dir/more.CSS")]),
        ("notify " + named("style.css", "index.htm"), [reload_message("/")]),
        ('notify ' + named('quote"back\\slash.htm'),
         [reload_message('/quote"back\\slash.htm')]),
        ("notify /elsewhere/page.htm", [reload_message("/elsewhere/page.htm")]),
    ]
    pages = [Page(port) for _ in range(3)]
    for command, expected in cases:
        server.command(command)
        for page in pages:
            equal(page.messages_until_pong(), expected, command)
    # A page connected before a batch but greeted after it hears of it then.
    late = Page(port, hello=False)
    server.command("notify " + named("index.htm"))
    late.send_text(HELLO)
    equal(late.messages_until_pong(), [HELLO_ANSWER, reload_message("/")], "a late hello")
    for page in pages + [late]:
        page.close()


def errors_message(text):
    return '{"command":"wox-errors","text":"%s"}' % text


def live_errors(server, port):
    early = Page(port)
    # The driver's line, and the text member as the server writes it: bytes
    # that are not UTF-8 become U+FFFD, so that the message is valid text.
    for line, text in [
            ('errors page.src line 3: no such macro "X"',
             'page.src line 3: no such macro \\"X\\"'),
            ("errors one\\ntwo\\n\ttab <b>&amp;", "one\\ntwo\\n\\ttab <b>&amp;"),
            (b"errors caf\xe9 \xc3\xa9", "caf\\ufffd \u00e9")]:
        server.command(line)
        equal(early.messages_until_pong(), [errors_message(text)], "errors %r" % line)
        # A page that comes later is shown them right after its hello.
        later = Page(port, hello=False)
        later.send_text(HELLO)
        equal(later.messages_until_pong(), [HELLO_ANSWER, errors_message(text)],
              "errors %r for a later page" % line)
        later.close()
    server.command("clear")
    equal(early.messages_until_pong(), ['{"command":"wox-clear"}'], "clear")
    # Cleared twice: nothing more to take away.
    server.command("clear")
    equal(early.messages_until_pong(), [], "clear again")
    after = Page(port, hello=False)
    after.send_text(HELLO)
    equal(after.messages_until_pong(), [HELLO_ANSWER], "a page after the clear")
    for page in [early, after]:
        page.close()


def live_frames(server, port, root):
    # A hello in two fragments, with a ping between them.
    page = Page(port, hello=False)
    page.send(client_frame(0x1, HELLO[:10].encode(), final=False))
    page.send(client_frame(0x9, b"between"))
    page.send(client_frame(0x0, HELLO[10:].encode()))
    equal(page.receive(), (0xA, b"between"), "a pong between fragments")
    equal(page.receive(), (0x1, HELLO_ANSWER.encode()), "a fragmented hello")
    # Messages the server has nothing to say to.
    page.send_text('{"command":"info","url":"http://127.0.0.1/","plugins":{}}')
    page.send(client_frame(0x2, b"\x00\x01"))
    equal(page.messages_until_pong(), [], "info and binary messages")
    # Its close is answered with the same code, and the socket closes.
    page.send(client_frame(0x8, struct.pack(">H", 1000) + b"bye"))
    equal(page.receive(), (0x8, struct.pack(">H", 1000)), "the answer to a close")
    check(page.closed(), "the socket closes after the close")
    page.close()
    for frame, code, what in [
            (client_frame(0x1, HELLO.encode(), masked=False), 1002, "an unmasked frame"),
            (client_frame(0x1, b"x" * 5000), 1009, "a message too long"),
            (client_frame(0x0, b"x"), 1002, "a continuation of nothing"),
            (client_frame(0x1, HELLO.replace("official-7", "official-6").encode()), 1002,
             "a hello without version 7")]:
        page = Page(port, hello=False)
        page.send(frame)
        equal(page.receive(), (0x8, struct.pack(">H", code)), what)
        check(page.closed(), what + ": the socket closes")
        page.close()
    # The server goes on for the pages that stayed.
    stayed = Page(port)
    server.command("notify " + os.path.join(root, "index.htm"))
    equal(stayed.messages_until_pong(), [reload_message("/index.htm")], "a page that stayed")
    stayed.close()


GROUPS = {"files": test_files, "safety": test_safety, "sturdy": test_sturdy,
          "live": test_live}


def main():
    group, driver, scratch, built = sys.argv[1:5]
    os.makedirs(scratch, exist_ok=True)
    probe = Driver(driver, scratch)
    if probe.port is None:
        status = probe.process.wait(timeout=GUARD)
        if probe.first == BUILT_WITHOUT + "\n" and status == 1 and built != "1":
            print("skipped: " + BUILT_WITHOUT)
            return SKIPPED
        print("FAIL: the driver did not serve: %r (exit status %d)" % (probe.first, status))
        return 1
    probe.quit()
    GROUPS[group](driver, scratch)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("%s: every check passed" % group)
    return 0


if __name__ == "__main__":
    sys.exit(main())
