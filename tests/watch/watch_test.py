#!/usr/bin/env python3
"""wox -WATCH against real file changes: the saves editors and tools make,
in the watched directories, checked by what wox rebuilt and what it says.

usage: watch_test.py WOX SCRATCH MODE   (MODE: notify or poll)

Each case starts one watching wox in a site of its own, changes files the
way an author's tools do, and waits for wox's line after the build
("wox: N changes: M pages built") or, where no build may happen, makes
sure none is reported while a later change is (the later change is the
marker that the earlier one was seen and passed over). Timeouts only
guard against a hang.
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

WOX, SCRATCH, MODE = sys.argv[1], sys.argv[2], sys.argv[3]
WATCH = '-WATCH' if MODE == 'notify' else '-WATCH=POLL:40'
TIMEOUT = 20
BUILT = re.compile(r'^wox: (\d+) changes?: (\d+) pages? built(; the build failed.*)?$')
failures = []


def write(path, text):
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


def save_by_rename(path, text):
    """An editor's save: the new text under another name, renamed over."""
    write(path + '.tmp', text)
    os.rename(path + '.tmp', path)


def read(path):
    with open(path, 'rb') as f:
        return f.read().decode('latin-1').replace('\r\n', '\n')


class Watcher:
    def __init__(self, site, *args, env=None, prefix=()):
        self.site = site
        self.lines = queue.Queue()
        self.seen = []
        self.process = subprocess.Popen(
            [*prefix, WOX, WATCH, '-QUIET', *args, '@'], cwd=site, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.expect(r'^wox: watching \d+ director')

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip('\n'))
        self.lines.put(None)

    def expect(self, pattern):
        """The next line matching the pattern; the lines before it are kept."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError('no line matching %r; seen: %r' % (pattern, self.seen[-8:]))
            if line is None:
                raise AssertionError('wox ended before %r; seen: %r' % (pattern, self.seen[-8:]))
            self.seen.append(line)
            match = re.search(pattern, line)
            if match:
                return match

    def build(self):
        """The next build's (changes, pages, failed)."""
        match = self.expect(BUILT.pattern)
        return int(match.group(1)), int(match.group(2)), match.group(3) is not None

    def stop(self, sig=signal.SIGINT):
        self.process.send_signal(sig)
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError('wox did not end after signal %d' % sig)
        rest = []
        while True:
            line = self.lines.get(timeout=TIMEOUT)
            if line is None:
                break
            rest.append(line)
        return code, rest


def check(name, condition, detail=''):
    if not condition:
        failures.append('%s: %s' % (name, detail))
        print('FAIL %s %s' % (name, detail))


def new_site(name, files):
    site = os.path.join(SCRATCH, MODE, name)
    shutil.rmtree(site, ignore_errors=True)
    for path, text in files.items():
        write(os.path.join(site, path), text)
    return site


def leftovers(site):
    """Temporary files wox may have left: none may stay."""
    found = []
    for directory, _, names in os.walk(site):
        found += [os.path.join(directory, n) for n in names if '.wox-' in n or
                  n.startswith('.wox_log.')]
    return found


def case_saves():
    """The saves of editors and tools, each rebuilding exactly its pages."""
    site = new_site('saves', {
        'wox.rsp': 'a.src a.htm\nb.src b.htm\n',
        'wox.def': '<SET WHO=everyone>\n',
        'a.src': '<FILE INCLUDE="inc/head.inc"><P>a ${WHO}</P>\n',
        'b.src': '<P>b</P>\n',
        'inc/head.inc': '<H1>head</H1>\n',
    })
    w = Watcher(site)
    steps = [
        ('in-place write', lambda: write(f'{site}/a.src', '<FILE INCLUDE="inc/head.inc"><P>a2</P>\n'),
         1, 'a.htm', 'a2'),
        ('write and rename', lambda: save_by_rename(f'{site}/b.src', '<P>b2</P>\n'), 1, 'b.htm', 'b2'),
        ('sed -i on an include', lambda: subprocess.run(['sed', '-i', 's/head/top/', f'{site}/inc/head.inc'],
                                                       check=True), 1, 'a.htm', 'top'),
        ('the default file', lambda: write(f'{site}/wox.def', '<SET WHO=you>\n'), 2, 'b.htm', 'b2'),
    ]
    for name, change, pages, output, text in steps:
        change()
        changes, built, failed = w.build()
        check('saves/' + name, built == pages and not failed and text in read(f'{site}/{output}'),
              'built %d failed %s, %s holds %r' % (built, failed, output, read(f'{site}/{output}')))
    # Deleted, the page fails and its last good build stays; made again, it
    # is built.
    good = read(f'{site}/b.htm')
    os.remove(f'{site}/b.src')
    changes, built, failed = w.build()
    check('saves/delete', failed and built == 0 and read(f'{site}/b.htm') == good,
          'built %d failed %s' % (built, failed))
    write(f'{site}/b.src', '<P>b3</P>\n')
    changes, built, failed = w.build()
    check('saves/recreate', built == 1 and not failed and 'b3' in read(f'{site}/b.htm'),
          'built %d failed %s' % (built, failed))
    # Editors' temporaries, files no page reads and the outputs themselves
    # start no build: the next build is the marker's alone.
    for junk in ['.a.src.swp', 'a.src~', '4913', '.#a.src', 'notes.txt']:
        write(f'{site}/{junk}', 'x')
    with open(f'{site}/a.htm', 'a') as f:
        f.write('touched by hand\n')
    time.sleep(0.3)
    write(f'{site}/b.src', '<P>b4</P>\n')
    changes, built, failed = w.build()
    check('saves/ignored', (changes, built) == (1, 1), 'changes %d built %d' % (changes, built))
    # The response file: a line added is built, and since every page is
    # checked then, the page changed by hand is put right; a line taken
    # away builds nothing.
    write(f'{site}/c.src', '<P>c</P>\n')
    save_by_rename(f'{site}/wox.rsp', 'a.src a.htm\nb.src b.htm\nc.src c.htm\n')
    changes, built, failed = w.build()
    check('saves/line added', built == 2 and os.path.exists(f'{site}/c.htm') and
          'by hand' not in read(f'{site}/a.htm'), 'built %d' % built)
    write(f'{site}/wox.rsp', 'a.src a.htm\nc.src c.htm\n')
    changes, built, failed = w.build()
    check('saves/line removed', built == 0 and not failed, 'built %d failed %s' % (built, failed))
    code, rest = w.stop()
    check('saves/interrupt when idle', code == 0 and rest[-1:] == ['wox: watch ended'],
          'code %d, last lines %r' % (code, rest))
    check('saves/no temporary files', leftovers(site) == [], repr(leftovers(site)))


def case_built_before():
    """A site built by a plain run before the watch starts: the watch's
    first build builds nothing, and the first change is still seen."""
    site = new_site('built', {'wox.rsp': 'a.src a.htm\nb.src b.htm\n',
                              'a.src': '<P>a</P>\n', 'b.src': '<P>b</P>\n'})
    subprocess.run([WOX, '-SILENT', '@'], cwd=site, check=True)
    w = Watcher(site)
    save_by_rename(f'{site}/b.src', '<P>b2</P>\n')
    changes, built, failed = w.build()
    check('built before', built == 1 and 'b2' in read(f'{site}/b.htm'), 'built %d' % built)
    # And the next change, once the set has taken the last build's entry.
    write(f'{site}/b.src', '<P>b3</P>\n')
    changes, built, failed = w.build()
    check('built before/again', built == 1 and 'b3' in read(f'{site}/b.htm'), 'built %d' % built)
    code, _ = w.stop()
    check('built before/exit', code == 0, 'code %d' % code)


def case_no_log():
    """A site whose pages are newer than their sources but that has no
    build log (built by hand, or by a wox before it kept one): the watch's
    first build builds them once, so that a change is mapped to them."""
    site = new_site('nolog', {'wox.rsp': 'a.src a.htm\n', 'a.src': '<P>a</P>\n',
                              'a.htm': 'built long ago\n'})
    past = time.time() - 3600
    os.utime(f'{site}/a.src', (past, past))
    w = Watcher(site)
    check('no log/first build', 'built long ago' not in read(f'{site}/a.htm'),
          'the page the log did not know was left as it was')
    write(f'{site}/a.src', '<P>a2</P>\n')
    changes, built, failed = w.build()
    check('no log/change', built == 1 and 'a2' in read(f'{site}/a.htm'), 'built %d' % built)
    code, _ = w.stop()
    check('no log/exit', code == 0, 'code %d' % code)


def case_burst():
    """A thousand files touched at once make at most two builds."""
    pages = 1000
    files = {'wox.rsp': ''.join('p%d.src p%d.htm\n' % (i, i) for i in range(pages))}
    files.update({'p%d.src' % i: '<P>%d</P>\n' % i for i in range(pages)})
    site = new_site('burst', files)
    w = Watcher(site)
    subprocess.run(['touch'] + ['p%d.src' % i for i in range(pages)], cwd=site, check=True)
    total, builds = 0, 0
    while total < pages and builds < 3:
        changes, built, failed = w.build()
        total += built
        builds += 1
    # A page whose event comes in while the first build runs, and that this
    # build reaches only after it, may be built by both: at least every page.
    check('burst', total >= pages and builds <= 2, '%d pages in %d builds' % (total, builds))
    code, _ = w.stop()
    check('burst/exit', code == 0, 'code %d' % code)


def case_new_directory():
    """A directory of pages named before it exists is built once it is made."""
    site = new_site('newdir', {'wox.rsp': 'a.src a.htm\nsub/\n', 'a.src': '<P>a</P>\n'})
    w = Watcher(site)
    os.mkdir(f'{site}/sub')
    write(f'{site}/sub/x.src', '<P>x</P>\n')
    write(f'{site}/sub/wox.rsp', 'x.src x.htm\n')
    deadline = time.monotonic() + TIMEOUT
    while not os.path.exists(f'{site}/sub/x.htm') and time.monotonic() < deadline:
        w.build()
    check('new directory', os.path.exists(f'{site}/sub/x.htm') and 'x' in read(f'{site}/sub/x.htm'))
    # Its pages are watched from then on.
    write(f'{site}/sub/x.src', '<P>x2</P>\n')
    changes, built, failed = w.build()
    check('new directory/watched', built == 1 and 'x2' in read(f'{site}/sub/x.htm'),
          'built %d' % built)
    code, _ = w.stop()
    check('new directory/exit', code == 0, 'code %d' % code)


def case_woxdef():
    """The file WOXDEF names, outside the site, reaches every page."""
    site = new_site('woxdef', {'site/wox.rsp': 'a.src a.htm\nb.src b.htm\n',
                               'site/a.src': '<P><USE WHO></P>\n', 'site/b.src': '<P>b</P>\n',
                               'defs/site.def': '<SET WHO=one>\n'})
    env = dict(os.environ, WOXDEF=f'{site}/defs/site.def')
    w = Watcher(f'{site}/site', env=env)
    save_by_rename(f'{site}/defs/site.def', '<SET WHO=two>\n')
    changes, built, failed = w.build()
    check('WOXDEF file', built == 2 and 'two' in read(f'{site}/site/a.htm'), 'built %d' % built)
    # The last build failed: ending the watch says so.
    write(f'{site}/site/a.src', '<P><USE NOPE></P>\n')
    changes, built, failed = w.build()
    check('failed build', failed, 'failed %s' % failed)
    code, _ = w.stop(signal.SIGTERM)
    check('failed build/exit', code == 1, 'code %d' % code)


def case_watch_limit():
    """Past the system's limit of watches (two, in a user namespace of the
    test's own) wox says what to do and polls: a change in the directory it
    could not watch is still built."""
    if MODE != 'notify':
        return
    limited = ['unshare', '-U', '-r', 'sh', '-c',
               'echo 2 > /proc/sys/user/max_inotify_watches && exec "$0" "$@"']
    probe = subprocess.run(limited + ['true'], capture_output=True)
    if probe.returncode != 0:
        print('skip case_watch_limit: no user namespace here (%s)' % probe.stderr.strip())
        return
    files = {'wox.rsp': 'd1/\nd2/\nd3/\nd4/\n'}
    for d in ('d1', 'd2', 'd3', 'd4'):
        files[d + '/wox.rsp'] = 'p.src p.htm\n'
        files[d + '/p.src'] = '<P>%s</P>\n' % d
    site = new_site('limit', files)
    w = Watcher(site, prefix=limited)
    check('watch limit/message', any('limit of directory watches is reached' in line and
                                     '-WATCH=POLL' in line for line in w.seen), repr(w.seen[-5:]))
    write(f'{site}/d4/p.src', '<P>d4 again</P>\n')
    changes, built, failed = w.build()
    check('watch limit/polled', built == 1 and 'again' in read(f'{site}/d4/p.htm'),
          'built %d' % built)
    code, _ = w.stop()
    check('watch limit/exit', code == 0, 'code %d' % code)


for case in [case_saves, case_built_before, case_no_log, case_burst, case_new_directory, case_woxdef, case_watch_limit]:
    try:
        case()
    except AssertionError as error:
        failures.append('%s: %s' % (case.__name__, error))
        print('FAIL %s: %s' % (case.__name__, error))
    else:
        print('done %s' % case.__name__)

if failures:
    print('%d failures' % len(failures))
    sys.exit(1)
print('PASS')
