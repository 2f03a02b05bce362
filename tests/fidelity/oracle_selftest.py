# oracle_selftest.py: the page oracle sees the faults it is there to see.
#
# oracle.py is run over a few small pages written here, with stand-in
# programs in place of wox: one that copies the page and adds the comment wox
# writes before </BODY> (every page must keep its tokens), and others that
# each make one fault a reader of markup can make: a blank in a script, a
# comment's leading line end folded, a single-quoted value split, the /BODY
# comment inside a script string, a failing run. Each must be reported for
# the page it hits, with the oracle's exit code 1. It also checks that a page
# using wox's tag names is skipped, while SVG's <use> and <set> are not.
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ORACLE = os.path.join(HERE, "oracle.py")

PAGES = {
    "plain.html": "<!DOCTYPE html>\n<html><head><title>a &lt; b</title></head>\n"
                  "<body><p class='x  y'>Text</p></body></html>\n",
    "script.html": "<html><body><script>if (a<b && c>d) { x = `<i\n>`; }</script>\n</body></html>\n",
    "comment.html": "<html><body><!--\n  note -->\n<p>x</p></body></html>\n",
    "svg.html": "<html><body><svg><use href='#a'/><set attributeName='x' to='1'/></svg>"
                "</body></html>\n",
    "bodyinscript.html": "<html><body><script>document.write('</body>');</script>\n</body></html>\n",
    "woxtags.html": "<html><body><SET A=1><p>${A}</p></body></html>\n",
}

# Stand-ins for wox, called as wox OPTIONS... SOURCE OUTPUT in the page's
# directory. Each is a Python body that gets the page's text as `text`, the
# page's name as `name`, and writes what it returns; None means exit 1.
COMMENT = "\\n\\n<!-- HTML pre-processed by wox 1.10 RELEASE -->\\n\\n"
STANDINS = {
    "faithful": "import re\n"
                f"out = re.sub(r'(?i)(?=</body)', '{COMMENT}', text)",
    "script_blank": "out = text.replace('a<b', 'a <b')",
    "comment_fold": "out = text.replace('<!--\\n  ', '<!-- ')",
    "quote_split": "out = text.replace(\"'x  y'\", \"'x y'\")",
    "fails_on_svg": "out = None if 'svg' in text else text",
}


def write_standin(directory, label, body):
    path = os.path.join(directory, label)
    with open(path, "w") as f:
        f.write(f"#!{sys.executable}\nimport sys\n"
                "src, dst = sys.argv[-2], sys.argv[-1]\n"
                "text = open(src, encoding='utf-8', newline='').read()\n"
                f"{body}\n"
                "if out is None:\n    print('[!] page failed'); sys.exit(1)\n"
                "open(dst, 'w', encoding='utf-8', newline='').write(out)\n")
    os.chmod(path, 0o755)
    return path


def run_oracle(wox, pages_dir):
    proc = subprocess.run([sys.executable, ORACLE, wox, pages_dir, "--list", "--jobs", "2"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    verdicts = {}
    for line in proc.stdout.splitlines():
        verdict, _, rest = line.partition(": ")
        if verdict in ("kept", "differ", "failed", "skipped", "refused"):
            verdicts[os.path.basename(rest.split(": ")[0])] = (verdict, rest)
    return proc.returncode, verdicts, proc.stdout


def expect(failures, label, code, verdicts, out, want_code, want):
    if code != want_code:
        failures.append(f"{label}: exit {code}, expected {want_code}\n{out}")
    for page, verdict in want.items():
        got = verdicts.get(page, ("missing", ""))[0]
        if got != verdict:
            failures.append(f"{label}: {page} is {got}, expected {verdict}\n{out}")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        pages = os.path.join(tmp, "pages")
        os.mkdir(pages)
        for name, text in PAGES.items():
            with open(os.path.join(pages, name), "w") as f:
                f.write(text)
        standins = {label: write_standin(tmp, label, body) for label, body in STANDINS.items()}

        code, verdicts, out = run_oracle(standins["faithful"], pages)
        expect(failures, "faithful", code, verdicts, out, 1,
               {"plain.html": "kept", "script.html": "kept", "comment.html": "kept",
                "svg.html": "kept", "woxtags.html": "skipped",
                # The comment lands inside the script's string: a reader sees it.
                "bodyinscript.html": "differ"})
        if "</body>" not in verdicts.get("bodyinscript.html", ("", ""))[1]:
            failures.append("faithful: the script's changed text is not shown\n" + out)
        if "oracle: 6 pages, 4 kept their tokens, 1 differ, 1 skipped" not in out:
            failures.append("faithful: summary line wrong\n" + out)

        del PAGES["bodyinscript.html"]
        os.remove(os.path.join(pages, "bodyinscript.html"))
        code, verdicts, out = run_oracle(standins["faithful"], pages)
        expect(failures, "faithful, no script comment", code, verdicts, out, 0,
               {name: "kept" for name in PAGES if name != "woxtags.html"})

        for label, page in (("script_blank", "script.html"), ("comment_fold", "comment.html"),
                            ("quote_split", "plain.html")):
            code, verdicts, out = run_oracle(standins[label], pages)
            expect(failures, label, code, verdicts, out, 1, {page: "differ"})
            others = [p for p, (v, _) in verdicts.items() if v == "differ" and p != page]
            if others:
                failures.append(f"{label}: untouched pages reported: {others}\n{out}")

        code, verdicts, out = run_oracle(standins["fails_on_svg"], pages)
        expect(failures, "fails_on_svg", code, verdicts, out, 1, {"svg.html": "failed"})
        if "page failed" not in out:
            failures.append("fails_on_svg: wox's message is not shown\n" + out)

    for failure in failures:
        print("FAIL: " + failure)
    print(f"oracle self-test: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
