# oracle.py: real HTML pages come out of wox with the tokens they went in with.
#
# Every *.html / *.htm page under the documentation trees of this machine
# (/usr/share/doc, gtk-doc, gettext, node_modules, the Google Cloud SDK, and
# every 276th or so of the ~110,000 rustdoc pages, about 400, unless --all;
# or the roots given; --sample N keeps N of them, evenly spread) that uses
# none of wox's own tag names is copied alone into a scratch directory and
# built there with
#     wox -NODEPEND -NOIMGXY -EOL=LF page.html out.html
# Source and output are then read by html5lib, an HTML5 tokenizer, and their
# token streams must be equal: doctype, start tags (names, attributes with
# their values, in order, self-closing flag), end tags, text and comments.
#
# The tokens are taken as html5lib's tree builder receives them: the tokenizer
# runs under the parser, which switches it into raw text for <script> and
# <style>, RCDATA for <title> and <textarea>, and CDATA sections in SVG and
# MathML, as a browser does. A bare tokenizer would read the inside of a
# script as markup and miss exactly the changes that break scripts.
#
# Only what a browser cannot see is normalised: adjacent text tokens are
# merged, end tag attributes are dropped (a browser ignores them), and the
# comment wox writes before </BODY>, with the two line ends on either side of
# it, is taken out of the output. Bytes are compared exactly: both sides are
# decoded alike (UTF-8 when both are valid UTF-8, else Latin-1, byte for byte).
#
# Skipped: pages with a start or end tag named as one of wox's tags outside
# SVG and MathML (wox rightly carries those out), and pages that are not
# ASCII-compatible (UTF-16, NUL bytes) when wox refuses them.
#
# Exit 0 when every page kept its tokens; 1 when a page differs, wox fails on
# a page it should build, or no page is found; 77 when html5lib is missing
# and WOX_ORACLE_TEST=skip.
import argparse
import glob
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import html5lib
    from html5lib import _tokenizer, html5parser
    from html5lib.constants import namespaces, tokenTypes
except ImportError:
    if os.environ.get("WOX_ORACLE_TEST") == "skip":
        print("SKIP: html5lib not found and WOX_ORACLE_TEST=skip")
        sys.exit(77)
    print("FAIL: the oracle needs html5lib (Debian package python3-html5lib, "
          "for /usr/bin/python3), or set WOX_ORACLE_TEST=skip to skip it")
    sys.exit(1)

DEFAULT_ROOTS = ["/usr/share/doc", "/usr/share/gtk-doc", "/usr/share/gettext",
                 "/usr/lib/node_modules", "/usr/lib/google-cloud-sdk"]
RUSTDOC_GLOB = "~/.rustup/toolchains/*/share/doc"
RUSTDOC_SAMPLE = 400

# wox's own tags, as the task loop and the BLOCK/DEF bodies know them;
# html5lib folds tag names to lower case and reads </IF> as the end tag "if".
WOX_TAG_NAMES = frozenset(["opt", "file", "set", "block", "use", "if", "ifnot", "else",
                           "unset", "alttext", "def", "undef"])
WOX_COMMENT = re.compile(r" HTML pre-processed by wox \d+\.\d+ \w+ ")
WOX_OPTIONS = ["-NODEPEND", "-NOIMGXY", "-EOL=LF"]
SHOW = 150  # characters of a token shown in a report


class RecordingTokenizer(_tokenizer.HTMLTokenizer):
    """The tokenizer the parser drives, keeping a copy of every token."""

    def __iter__(self):
        self.record = []
        for token in super().__iter__():
            self.record.append(self.snapshot(token))
            yield token

    def snapshot(self, token):
        kind = token["type"]
        line = self.stream.position()[0]
        if kind in (tokenTypes["Characters"], tokenTypes["SpaceCharacters"]):
            return ("text", token["data"], line)
        if kind == tokenTypes["StartTag"]:
            foreign = any(e.namespace not in (None, namespaces["html"])
                          for e in self.parser.tree.openElements)
            attrs = tuple((str(k), v) for k, v in token["data"].items())
            return ("start", token["name"], attrs, bool(token.get("selfClosing")), foreign, line)
        if kind == tokenTypes["EndTag"]:
            foreign = any(e.namespace not in (None, namespaces["html"])
                          for e in self.parser.tree.openElements)
            return ("end", token["name"], foreign, line)
        if kind == tokenTypes["Comment"]:
            return ("comment", token["data"], line)
        if kind == tokenTypes["Doctype"]:
            return ("doctype", token["name"], token["publicId"], token["systemId"],
                    token["correct"], line)
        return None  # parse errors: not part of the document


class RecordingParser(html5parser.HTMLParser):
    def _parse(self, stream, innerHTML=False, container="div", scripting=False, **kwargs):
        self.innerHTMLMode = innerHTML
        self.container = container
        self.scripting = scripting
        self.tokenizer = RecordingTokenizer(stream, parser=self, **kwargs)
        self.reset()
        self.mainLoop()


def tokens(text):
    """The page's tokens: (kind, data...) tuples, text merged, with the line."""
    parser = RecordingParser(tree=html5lib.getTreeBuilder("etree"))
    parser.parse(text)
    return merge_text(tok for tok in parser.tokenizer.record if tok is not None)


def merge_text(toks):
    """The tokens with adjacent text tokens merged into one (at the first's line)."""
    merged = []
    for tok in toks:
        if tok[0] == "text" and merged and merged[-1][0] == "text":
            merged[-1] = ("text", merged[-1][1] + tok[1], merged[-1][2])
        else:
            merged.append(tok)
    return merged


def drop_wox_comment(toks):
    """Takes out '\\n\\n<!-- HTML pre-processed by wox ... -->\\n\\n' before </body>."""
    out = []
    i = 0
    while i < len(toks):
        tok = toks[i]
        if (tok[0] == "comment" and WOX_COMMENT.fullmatch(tok[1]) and i + 2 < len(toks)
                and toks[i + 1][:2] == ("text", "\n\n") and toks[i + 2][:2] == ("end", "body")
                and out and out[-1][0] == "text" and out[-1][1].endswith("\n\n")):
            rest = out[-1][1][:-2]
            out[-1:] = [("text", rest, out[-1][2])] if rest else []
            i += 2
            continue
        out.append(tok)
        i += 1
    # The dropped comment may leave two text tokens side by side.
    return merge_text(out)


def comparable(tok):
    """A token without its line and its foreign-content mark."""
    if tok[0] == "start":
        return tok[:4]
    if tok[0] == "end":
        return tok[:2]
    return tok[:-1]


def uses_wox_tags(toks):
    return any(t[0] in ("start", "end") and t[1] in WOX_TAG_NAMES and not t[-2] for t in toks)


def ascii_compatible(data):
    return not data.startswith((b"\xff\xfe", b"\xfe\xff")) and b"\0" not in data


def decode_pair(source, output):
    """Both texts decoded alike, so that equal bytes give equal tokens."""
    for bom, codec in ((b"\xff\xfe", "utf-16"), (b"\xfe\xff", "utf-16")):
        if source.startswith(bom):
            return source.decode(codec, "replace"), output.decode(codec, "replace")
    try:
        return source.decode("utf-8"), output.decode("utf-8")
    except UnicodeDecodeError:
        return source.decode("latin-1"), output.decode("latin-1")


def show(tok, other=None):
    """The token as a short text; against another token, around where they part."""
    if tok is None:
        return "(end of page)"
    text = repr(comparable(tok))
    if other is not None:
        theirs = repr(comparable(other))
        at = next((i for i, (a, b) in enumerate(zip(text, theirs)) if a != b),
                  min(len(text), len(theirs)))
        if at > SHOW // 3:
            text = "..." + text[at - SHOW // 3:]
    return text if len(text) <= SHOW else text[:SHOW] + "..."


def first_difference(src_toks, out_toks):
    """None when the streams are equal, else a line naming the first pair."""
    for i in range(max(len(src_toks), len(out_toks))):
        s = src_toks[i] if i < len(src_toks) else None
        o = out_toks[i] if i < len(out_toks) else None
        if s is None or o is None or comparable(s) != comparable(o):
            where = f"source line {s[-1]}" if s else "end of source"
            return f"token {i} ({where}): source {show(s, o)} / output {show(o, s)}"
    return None


def run_wox(wox, page, scratch):
    """wox on a copy of the page in a directory of its own: (exit code, output, log)."""
    work = tempfile.mkdtemp(dir=scratch)
    try:
        ext = os.path.splitext(page)[1].lower()
        src = os.path.join(work, "page" + ext)
        shutil.copyfile(page, src)
        env = {k: v for k, v in os.environ.items() if k != "WOXDEF"}
        env["TEMP"] = env["TMPDIR"] = work
        try:
            proc = subprocess.run([wox] + WOX_OPTIONS + [os.path.basename(src), "out.html"],
                                  cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        except subprocess.TimeoutExpired:
            return None, b"", "timed out after 120 seconds"
        out_path = os.path.join(work, "out.html")
        output = b""
        if proc.returncode == 0 and os.path.isfile(out_path):
            with open(out_path, "rb") as f:
                output = f.read()
        return proc.returncode, output, proc.stdout.decode("utf-8", "replace")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def first_error(log):
    lines = [l.strip() for l in log.splitlines() if l.strip()]
    msgs = [l for l in lines if l.startswith("[!]")] or [l for l in lines if "error" in l]
    return (msgs or lines or ["(no output)"])[0][:SHOW]


def check_page(job):
    """(verdict, page, detail) with verdict kept, differ, failed, skipped or refused."""
    wox, page, scratch = job
    with open(page, "rb") as f:
        source = f.read()
    compatible = ascii_compatible(source)
    if compatible:
        src_text, _ = decode_pair(source, b"")
        if uses_wox_tags(tokens(src_text)):
            return ("skipped", page, "")
    code, output, log = run_wox(wox, page, scratch)
    if code != 0:
        if not compatible:
            return ("refused", page, first_error(log))
        how = "timed out" if code is None else f"exit {code}"
        return ("failed", page, f"wox failed ({how}): {first_error(log)}")
    src_text, out_text = decode_pair(source, output)
    src_toks = tokens(src_text)
    if not compatible and uses_wox_tags(src_toks):
        return ("skipped", page, "")
    diff = first_difference(src_toks, drop_wox_comment(tokens(out_text)))
    return ("differ", page, diff) if diff else ("kept", page, "")


def walk_pages(root):
    """The regular *.html/*.htm files under root, in sorted order."""
    found = []
    for top, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith((".html", ".htm")):
                found.append(os.path.join(top, name))
    return found


def collect(roots, rustdoc_roots, take_all):
    """Every page once (a symlink to a page already seen is left out); gzip skipped."""
    seen = set()
    pages = []

    def admit(path):
        real = os.path.realpath(path)
        if real in seen or not os.path.isfile(real):
            return
        with open(real, "rb") as f:
            if f.read(2) == b"\x1f\x8b":
                return
        seen.add(real)
        pages.append(path)

    for root in roots:
        for path in walk_pages(root):
            admit(path)
    rust = [p for root in rustdoc_roots for p in walk_pages(root)]
    if rust and not take_all:
        step = max(1, len(rust) // RUSTDOC_SAMPLE)
        rust = rust[::step][:RUSTDOC_SAMPLE]
    for path in rust:
        admit(path)
    return pages


def spread_sample(pages, n):
    """n pages spread evenly over the list, always the same ones."""
    if n >= len(pages):
        return pages
    return [pages[i * len(pages) // n] for i in range(n)]


def main():
    ap = argparse.ArgumentParser(description="Real pages keep their HTML tokens through wox.")
    ap.add_argument("wox", help="the wox program")
    ap.add_argument("roots", nargs="*", help="directories to search (default: the "
                    "documentation trees of this machine)")
    ap.add_argument("--all", action="store_true", help="every rustdoc page, not a sample")
    ap.add_argument("--sample", type=int, metavar="N", help="only N pages, spread evenly")
    ap.add_argument("--list", action="store_true", help="print every page with its verdict")
    ap.add_argument("--scratch", help="scratch directory (default: a temporary one)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()

    wox = os.path.abspath(args.wox)
    if not os.access(wox, os.X_OK):
        print(f"FAIL: {args.wox} is not an executable program")
        return 1
    if args.roots:
        roots, rustdoc = args.roots, []
    else:
        roots = [r for r in DEFAULT_ROOTS if os.path.isdir(r)]
        rustdoc = sorted(glob.glob(os.path.expanduser(RUSTDOC_GLOB)))
    pages = collect(roots, rustdoc, args.all)
    if args.sample is not None:
        pages = spread_sample(pages, args.sample)
    if not pages:
        print("FAIL: no HTML page found under " + ", ".join(roots + rustdoc))
        return 1

    if args.scratch:
        shutil.rmtree(args.scratch, ignore_errors=True)
        os.makedirs(args.scratch)
        scratch = os.path.abspath(args.scratch)
    else:
        scratch = tempfile.mkdtemp(prefix="wox-oracle-")
    try:
        with multiprocessing.Pool(args.jobs) as pool:
            results = pool.map(check_page, [(wox, p, scratch) for p in pages], chunksize=1)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    count = {v: 0 for v in ("kept", "differ", "failed", "skipped", "refused")}
    for verdict, page, detail in results:
        count[verdict] += 1
        if args.list:
            print(f"{verdict}: {page}" + (f": {detail}" if detail else ""))
        elif verdict in ("differ", "failed"):
            print(f"{page}: {detail}")
    differ = count["differ"] + count["failed"]
    print(f"oracle: {len(pages)} pages, {count['kept']} kept their tokens, {differ} differ, "
          f"{count['skipped']} skipped (wox's tag names), {count['refused']} refused")
    if count["failed"]:
        print(f"oracle: wox failed on {count['failed']} of the {differ} pages that differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
