#!/usr/bin/env python3
"""Runs the real Windows module under Wine, on a virtual X display.

Two tiers, one per run:

  --bits 64   the full suite on the 64-bit build of the same sources, started
              with 64-bit Wine directly (fast everywhere);
  --bits 32   the same full suite on the shipped 32-bit vek-sfx.exe exactly
              as built (its start dialog is the picture kept in docs/).
              Where the kernel cannot run 32-bit programs, the 32-bit half of
              Wine runs under qemu's i386 emulator (scripts/setup-i386.sh
              registers it); only that half is emulated.  VEK_WINE32_SHORT
              limits it to the main paths (see TIER32) where an old emulator
              makes every start slow.

Both use a prefix made by 64-bit Wine (`wine64 wineboot --init`), which
hands 32-bit programs to the 32-bit loader.  Self-extractors are made with the
`vek` archiver; keys are sent to the module's dialogs with xdotool.  Exit code
77 means "skipped": no module was cross-built, or Wine cannot run it here
(unless VEK_REQUIRE_WINE or CI is set, which turns both into failures).

    run_wine_tests.py --vek VEK --module EXE --bits 32|64 --work DIR --peek PEEK [-k NAME]

What the module shows is read back while it runs by vek-peek.exe (built for
64-bit Windows beside the 64-bit twin), which asks the module's windows for
their texts through the system (WM_GETTEXT, LB_GETTEXT), as any program may.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import time
import traceback

SKIP = 77
START_CAPTION = 'Zandor self-extracting archive'
# Control ids of the module's dialogs, and the id the system gives the text
# of a message box.
IdExtract, IdCancel, IdDestination, IdLog, IdReplaceName = 1, 2, 101, 103, 101
IdBoxText = 0xFFFF
HELP_LINES = [
    '   Press "Extract" button to start extraction.',
    '',
    '   "Browse" button allows to select the destination',
    'folder from the folders tree. It also can be entered',
    'manually.',
    '',
    '   If the destination folder does not exist, it will be',
    'created automatically before extraction.',
]
SS_PATHELLIPSIS = 0x8000
WAIT = 60          # seconds for a window to appear or a run to end (more when emulated)
WORK = '.'         # the work folder, set at the start


class Skip(Exception):
    pass


def runs(cmd, env=None):
    try:
        return subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=60).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


WINE32 = '/usr/lib/wine/wine'        # the 32-bit loader (i386 ELF)
WINE64 = '/usr/lib/wine/wine64'
WINESERVER = '/usr/lib/wine/wineserver64'


class Wine:
    """One Wine prefix under the work folder, made by 64-bit Wine, and the
    module it runs.  64-bit programs start with the 64-bit loader directly:
    through the generic launcher they would start the 32-bit loader first,
    which is emulated on machines without 32-bit support."""

    def __init__(self, work, module, bits, peeker=None):
        self.env = dict(os.environ)
        self.env['WINEDEBUG'] = '-all'
        self.env['WINEDLLOVERRIDES'] = 'mscoree,mshtml='   # no installer prompts
        self.module, self.bits = module, bits
        if not os.path.exists(module):
            raise Skip('no cross-built %d-bit module at %s (scripts/build-win32.sh)' % (bits, module))
        if not runs([WINE64, '--version']):
            raise Skip('64-bit Wine does not run here (%s; scripts/install-deps.sh)' % WINE64)
        if bits == 32:
            if not runs([WINE32, '--version']):
                raise Skip('32-bit programs do not run on this machine: %s fails, and i386 emulation '
                           'could not be set up (scripts/setup-i386.sh says why)' % WINE32)
            self.loader = WINE32
        else:
            self.loader = WINE64
            self.env['WINELOADER'] = WINE64
        # Registry edits and the prefix itself: 64-bit Wine, never emulated.
        self.tool = [WINE64]
        self.peeker = peeker
        self.prefix = os.path.join(work, 'prefix%d' % bits)
        self.env['WINEPREFIX'] = self.prefix
        self.env['WINEARCH'] = 'win64'

    def boot(self):
        ready = os.path.join(self.prefix, 'system.reg')
        # A prefix made while 32-bit programs could not run lacks its 32-bit
        # half; it is made again.
        wow = os.path.join(self.prefix, 'drive_c', 'windows', 'syswow64', 'kernel32.dll')
        if os.path.exists(ready) and (self.bits == 64 or os.path.exists(wow)):
            return 0.0
        shutil.rmtree(self.prefix, ignore_errors=True)
        began = time.time()
        subprocess.run(self.tool + ['wineboot', '--init'], env=self.env, timeout=1800,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_server()
        if self.bits == 32 and not os.path.exists(wow):
            raise AssertionError('the prefix has no 32-bit half (%s missing)' % wow)
        return time.time() - began

    def draw_frames(self, own):
        """With own frames Wine draws captions and borders itself (the record
        shows the caption); without, the X windows are the client areas alone,
        which is what click() measures."""
        subprocess.run(self.tool + ['reg', 'add', r'HKCU\Software\Wine\X11 Driver', '/v',
                        'Managed', '/d', 'N' if own else 'Y', '/f'], env=self.env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def set_floppy(self, folder):
        """Makes drive A: a floppy drive holding `folder`, or removes it."""
        link = os.path.join(self.prefix, 'dosdevices', 'a:')
        if os.path.lexists(link):
            os.remove(link)
        if folder:
            os.symlink(folder, link)
        command = ['add', r'HKLM\Software\Wine\Drives', '/v', 'a:', '/d', 'floppy', '/f']
        if not folder:
            command = ['delete', r'HKLM\Software\Wine\Drives', '/v', 'a:', '/f']
        subprocess.run(self.tool + ['reg'] + command, env=self.env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self, exe, args, cwd):
        return subprocess.Popen([self.loader, exe] + args, cwd=cwd, env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def peek(self, title, seconds=None):
        """What the window titled `title` shows, read by vek-peek through the
        system while the module runs: {'caption', 'items': {id: [(class,
        style, text)]}, 'lines', 'list': (top, caret, count, extent),
        'listwidth'}, or None when no such window appeared."""
        assert self.peeker and os.path.exists(self.peeker), \
            'no vek-peek.exe (scripts/build-win32.sh --test-build builds it)'
        seconds = seconds or WAIT
        env = dict(self.env)
        env['WINELOADER'] = WINE64
        out = subprocess.run([WINE64, self.peeker, title, str(int(seconds))], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=seconds + 60).stdout.decode('utf-8', 'replace')
        if not out.startswith('caption '):
            return None
        seen = {'caption': None, 'items': {}, 'lines': [], 'list': None, 'listwidth': None}
        for row in out.split('\n'):
            kind, _, rest = row.partition(' ')
            if kind == 'caption':
                seen['caption'] = unescape(rest)
            elif kind == 'item':
                ident, cls, style, text = (rest.split(' ', 3) + ['', '', ''])[:4]
                seen['items'].setdefault(int(ident), []).append((cls, int(style, 16), unescape(text)))
            elif kind == 'line':
                seen['lines'].append(unescape(rest))
            elif kind == 'list':
                seen['list'] = tuple(int(v) for v in rest.split()[1:])
            elif kind == 'listwidth':
                seen['listwidth'] = int(rest.split()[1])
        return seen

    def wait_server(self):
        subprocess.run([WINESERVER, '-w'], env=self.env, timeout=600)


class Display:
    """A virtual X display for the test run, ended with it."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write), '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b''
        while not number.endswith(b'\n'):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise Skip('Xvfb did not start')
        self.name = ':' + number.decode().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def find_window(name, timeout=None):
    """The X window with exactly this title, or None after the timeout."""
    end = time.time() + (timeout or WAIT)
    while time.time() < end:
        out = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^%s$' % name],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        ids = out.split()
        if ids:
            return ids[-1]
        time.sleep(0.3)
    return None


def unescape(text):
    import re
    return re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t', 'r': '\r'}.get(m.group(1), m.group(1)), text)


def item_text(seen, ident):
    """The text of the dialog item with this id (the first of that id)."""
    assert ident in seen['items'], 'no item %d in %r' % (ident, seen['items'])
    return seen['items'][ident][0][2]


def open_windows():
    out = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '.'],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    names = []
    for window in out.split():
        names.append(subprocess.run(['xdotool', 'getwindowname', window], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True).stdout.strip())
    return names


def press(window, *keys):
    """Gives the window the focus and types the keys into it."""
    subprocess.run(['xdotool', 'windowfocus', '--sync', window],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    time.sleep(0.3)
    for key in keys:
        if key.startswith('text:'):
            subprocess.run(['xdotool', 'type', '--delay', '50', key[5:]], timeout=30)
        else:
            subprocess.run(['xdotool', 'key', key], timeout=30)
        time.sleep(0.2)


def click(window, dialog_size, control):
    """Clicks the middle of a control, both given in dialog units as in the
    module's resources: (width, height) of the dialog, (x, y, w, h) of the
    control.  For the start dialog after a fatal stop, whose message loop does
    no dialog keyboard handling, so that only the mouse reaches its buttons."""
    out = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', window],
                         stdout=subprocess.PIPE, text=True, timeout=10).stdout
    geometry = dict(line.split('=', 1) for line in out.split())
    width, height = int(geometry['WIDTH']), int(geometry['HEIGHT'])
    x = (control[0] + control[2] / 2) * width / dialog_size[0]
    y = (control[1] + control[3] / 2) * height / dialog_size[1]
    subprocess.run(['xdotool', 'mousemove', '--window', window, str(int(x)), str(int(y)),
                    'click', '1'], timeout=10)


def answer(name, *keys):
    window = find_window(name)
    assert window, 'no window "%s" appeared' % name
    press(window, *keys)


def finish(process, timeout=None):
    timeout = max(timeout or 0, WAIT)
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        windows = open_windows()
        subprocess.run(['import', '-window', 'root', os.path.join(WORK, 'timeout.png')],
                       timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process.kill()
        process.wait()
        raise AssertionError('the module did not end within %d s; windows open: %s'
                             % (timeout, windows))


# ---------------------------------------------------------------- fixtures

SAMPLE = {
    'readme.txt': b'A sample tree for the Windows module.\r\n' * 40,
    'data/numbers.bin': bytes((i * 7 + i // 251) & 0xFF for i in range(70000)),
    'data/empty.dat': b'',
    'data/deeper/still/leaf.txt': b'leaf\n',
    'name with blanks.txt': b'blanks in the name\n',
}
SAMPLE_TIME = 1262349000   # 2010-01-01 12:30 in UTC; DOS times keep even seconds


def make_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
        os.utime(path, (SAMPLE_TIME, SAMPLE_TIME))
    os.makedirs(os.path.join(root, 'empty folder'), exist_ok=True)


def check_tree(root, files, mtimes=True):
    for name, data in files.items():
        path = os.path.join(root, name)
        assert os.path.isfile(path), 'missing %s' % name
        with open(path, 'rb') as f:
            assert f.read() == data, 'wrong content in %s' % name
        if mtimes:
            got = os.path.getmtime(path)
            assert abs(got - SAMPLE_TIME) <= 2, 'wrong time on %s: %s' % (name, got)
    assert os.path.isdir(os.path.join(root, 'empty folder')), 'missing empty folder'


def sound_file(seconds=2, rate=22050):
    """A 16-bit stereo WAV file of two tones: data that multimedia blocks
    pack well."""
    import math
    import struct
    frames = bytearray()
    for i in range(seconds * rate):
        left = int(9000 * math.sin(i * 0.05))
        right = int(7000 * math.sin(i * 0.031 + 1))
        frames += struct.pack('<hh', left, right)
    header = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(frames), b'WAVE', b'fmt ', 16, 1, 2,
                         rate, rate * 4, 4, 16, b'data', len(frames))
    return header + bytes(frames)


# The 32-bit tier runs every case, as the 64-bit one does (with qemu 9 or
# later a start of emulated 32-bit Wine takes seconds).  With VEK_WINE32_SHORT
# set, where an older emulator makes each start cost a minute, it runs only
# the shipped module's main paths:
TIER32 = ('test_archiver_takes_the_module_beside_it', 'test_silent_extracts_tree',
          'test_silent_solid_encrypted_multimedia', 'test_damaged_archive_reports_errors',
          'test_start_dialog_extract', 'test_module_without_archive', 'test_signed_and_trailing_data',
          'test_pe_properties', 'test_silent_runs_end_by_themselves', 'test_setup_exit_code_comes_back')


class Suite:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        global WORK
        WORK = self.work
        self.count = 0

    def fresh(self, name):
        folder = os.path.join(self.work, 'cases', name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    def make_sfx(self, folder, files, comment=None, password=None, name='setup.exe', extra=()):
        """A self-extractor of a tree holding `files`, in `folder`/in."""
        source = os.path.join(folder, 'in', 'tree')
        make_tree(source, files)
        out = os.path.join(folder, name)
        cmd = [self.args.vek, 'create', '--quiet', '--sfx=' + self.wine.module] + list(extra)
        env = dict(os.environ)
        if comment is not None:
            comment_file = os.path.join(folder, 'comment.txt')
            with open(comment_file, 'w', newline='', encoding='utf-8') as f:
                f.write(comment)
            cmd += ['--comment', comment_file]
        if password is not None:
            env['VEK_PASSWORD'] = password
            cmd.append('--password-env')
        cmd += [out] + [os.path.join(source, n) for n in sorted(os.listdir(source))]
        subprocess.run(cmd, env=env, check=True, stdin=subprocess.DEVNULL)
        return out

    def destination(self, folder):
        dest = os.path.join(folder, 'out')
        os.makedirs(dest, exist_ok=True)
        return dest

    def start_extracting(self, sfx, cwd):
        """The module started with its start dialog, and Extract pressed:
        the dialogs of the extraction show (a silent run shows none)."""
        process = self.wine.start(sfx, [], cwd)
        answer(START_CAPTION, 'Return')
        return process

    # -------------------------------------------------------------- cases

    def test_archiver_takes_the_module_beside_it(self):
        # `vek create --sfx=win32` puts the 32-bit module, which the build
        # copied beside the archiver, in front of the archive.
        if self.wine.bits != 32:
            return
        folder = self.fresh('beside')
        make_tree(os.path.join(folder, 'in'), {'a.txt': b'a\n'})
        out = os.path.join(folder, 'x.exe')
        subprocess.run([self.args.vek, 'create', '--quiet', '--sfx=win32', out,
                        os.path.join(folder, 'in', 'a.txt')], check=True, stdin=subprocess.DEVNULL)
        with open(self.args.module, 'rb') as f:
            module = f.read()
        with open(out, 'rb') as f:
            assert f.read(len(module)) == module, 'the self-extractor does not begin with vek-sfx.exe'

    def test_silent_extracts_tree(self):
        folder = self.fresh('silent')
        sfx = self.make_sfx(folder, SAMPLE)
        dest = self.destination(folder)
        code = finish(self.wine.start(sfx, ['-s'], dest))
        assert code == 0, 'exit code %d' % code
        check_tree(dest, SAMPLE)

    def test_silent_solid_encrypted_multimedia(self):
        # One solid, encrypted archive whose sound file is packed with
        # multimedia blocks: extracted silently with the password of
        # VEK_PASSWORD, byte for byte, with the times.
        folder = self.fresh('solid-encrypted-multimedia')
        files = dict(SAMPLE)
        files['sound/tone.wav'] = sound_file()
        sfx = self.make_sfx(folder, files, password='open sesame',
                            extra=['--solid', '--multimedia', 'on'])
        dest = self.destination(folder)
        code = finish(self.start_with(sfx, ['-s'], dest, {'VEK_PASSWORD': 'open sesame'}))
        assert code == 0, 'exit code %d' % code
        check_tree(dest, files)

    def test_start_dialog_extract(self):
        # The destination is a neutral folder of the prefix, so that the
        # picture (docs/start-dialog.png comes from the 32-bit run) shows no
        # folder of the machine that made it.
        folder = self.fresh('start')
        sfx = self.make_sfx(folder, SAMPLE, comment='Path=C:\\Users\\Public\\Demo\r\n')
        dest = os.path.join(self.wine.prefix, 'drive_c', 'users', 'Public', 'Demo')
        shutil.rmtree(dest, ignore_errors=True)
        self.wine.draw_frames(True)
        try:
            process = self.wine.start(sfx, [], self.destination(folder))
            window = find_window(START_CAPTION)
            assert window, 'the start dialog did not appear'
            time.sleep(1)
            shot = os.path.join(self.work, 'start-dialog.png')
            subprocess.run(['import', '-window', window, shot], timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.wine.bits == 32:
                keep_picture(shot)
        finally:
            self.wine.draw_frames(False)
        assert not os.path.exists(dest) or not os.listdir(dest), 'something was extracted before Extract'
        seen = self.wine.peek(START_CAPTION)
        assert seen, 'the start dialog could not be read'
        assert seen['caption'] == START_CAPTION, seen['caption']
        assert item_text(seen, IdDestination) == 'C:\\Users\\Public\\Demo', item_text(seen, IdDestination)
        assert item_text(seen, IdExtract) == 'Extract' and item_text(seen, IdCancel) == 'Cancel'
        assert seen['lines'] == HELP_LINES, seen['lines']
        press(window, 'Return')                    # Extract is the default button
        code = finish(process)
        assert code == 0, 'exit code %d' % code
        check_tree(dest, SAMPLE)

    def test_start_dialog_cancel(self):
        folder = self.fresh('cancel')
        sfx = self.make_sfx(folder, SAMPLE)
        dest = self.destination(folder)
        process = self.wine.start(sfx, [], dest)
        answer(START_CAPTION, 'Escape')
        code = finish(process)
        assert code == 3, 'exit code %d' % code
        assert not os.listdir(dest), 'files were extracted after Cancel'

    def test_script_title_and_path(self):
        # The comment script names the caption and a destination below the
        # start folder; the dialog shows the caption and extracts there.
        folder = self.fresh('script')
        sfx = self.make_sfx(folder, SAMPLE, comment='Title=Wine setup\r\nPath=.\\target\\here\r\n')
        dest = self.destination(folder)
        process = self.wine.start(sfx, [], dest)
        answer('Wine setup', 'Return')
        code = finish(process)
        assert code == 0, 'exit code %d' % code
        check_tree(os.path.join(dest, 'target', 'here'), SAMPLE)

    def test_names_and_script_beyond_cp437(self):
        # Names and a script with characters CP437 lacks carry a UTF-8 form,
        # which the module uses whatever the system's ANSI page: its texts
        # are UTF-8 and it calls the wide functions.
        russian = '\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442.txt'   # Документ.txt
        japanese = '\u65e5\u672c\u8a9e.txt'                                    # 日本語.txt
        files = {'\u20acuro.txt': b'euro\n', '\u0152uvre.txt': b'oe\n', 'plain.txt': b'plain\n',
                 russian: b'ru\n', japanese: b'ja\n'}
        titles = ('\u0152uvre \u20ac',
                  '\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430',   # Установка
                  '\u3088\u3046\u3053\u305d')                                         # ようこそ
        for i, title in enumerate(titles):
            folder = self.fresh('beyond-cp437-%d' % i)
            sfx = self.make_sfx(folder, files, comment='Title=%s\r\nPath=.\\target\r\n' % title)
            dest = self.destination(folder)
            process = self.wine.start(sfx, [], dest)
            answer(title, 'Return')
            code = finish(process)
            assert code == 0, 'exit code %d' % code
            target = os.path.join(dest, 'target')
            got = sorted(os.listdir(target))
            for name in ('\u20acuro.txt', '\u0152uvre.txt', 'plain.txt', russian, japanese):
                assert name in got, 'missing %s in %s' % (name, got)
            assert len(got) == len(files) + 1, 'unexpected names: %s' % got   # and the empty folder
            with open(os.path.join(target, '\u20acuro.txt'), 'rb') as f:
                assert f.read() == b'euro\n'

    def test_path_under_program_files(self):
        # A Path without a drive or ".\" goes below the programs folder that
        # the registry names.
        folder = self.fresh('programs')
        sfx = self.make_sfx(folder, SAMPLE, comment='Path=VekWineTest\r\nSilent\r\n')
        drive_c = os.path.join(self.wine.prefix, 'drive_c')
        for name in os.listdir(drive_c):
            shutil.rmtree(os.path.join(drive_c, name, 'VekWineTest'), ignore_errors=True)
        code = finish(self.wine.start(sfx, [], self.destination(folder)))
        assert code == 0, 'exit code %d' % code
        found = [name for name in os.listdir(drive_c)
                 if name.startswith('Program Files')
                 and os.path.isdir(os.path.join(drive_c, name, 'VekWineTest'))]
        assert found, 'nothing extracted below the programs folder'
        check_tree(os.path.join(drive_c, found[0], 'VekWineTest'), SAMPLE)

    def test_temp_mode_runs_setup_and_cleans_up(self):
        # TempMode: extraction into a fresh temporary folder, the Setup
        # program started there with the module's own arguments, waited for
        # (its exit code becomes the module's), then the folder is removed.
        folder = self.fresh('tempmode')
        proof = os.path.join(folder, 'proof')
        os.makedirs(proof)
        unix_to_wine = 'Z:' + proof.replace('/', '\\')
        script = ('@echo off\r\n'
                  'echo %%* > "%s\\args.txt"\r\n'
                  'copy readme.txt "%s\\copied.txt" > nul\r\n'
                  'cd > "%s\\where.txt"\r\n'
                  'exit 5\r\n') % (unix_to_wine, unix_to_wine, unix_to_wine)
        files = dict(SAMPLE)
        files['install.bat'] = script.encode()
        sfx = self.make_sfx(folder, files, comment='TempMode\r\nSetup=install.bat\r\n')
        code = finish(self.wine.start(sfx, ['/flag'], self.destination(folder)), timeout=120)
        with open(os.path.join(proof, 'args.txt'), 'rb') as f:
            assert b'/flag' in f.read(), 'the module arguments were not passed on'
        with open(os.path.join(proof, 'copied.txt'), 'rb') as f:
            assert f.read() == SAMPLE['readme.txt'], 'Setup did not run in the extracted folder'
        with open(os.path.join(proof, 'where.txt'), 'rb') as f:
            where = f.read().decode(errors='replace').strip()
        assert 'VekSFX' in where, 'Setup ran in %s' % where
        assert code == 5, 'exit code %d, not the Setup program\'s' % code
        temp = where.split('VekSFX')[0]
        leftover = os.path.join(self.wine.prefix, 'drive_c',
                                temp[3:].replace('\\', '/'), 'VekSFX' + where.split('VekSFX')[1])
        assert not os.path.exists(leftover), 'the temporary folder %s is still there' % leftover

    def test_volumes(self):
        # A split self-extractor: complete, it extracts; with its last volume
        # missing, the log reports it and the run ends with errors.
        data = random.Random(2).randbytes(250000)
        files = {'part.bin': data, 'after.txt': b'behind the split file\n'}
        for missing in (False, True):
            folder = self.fresh('volumes-%s' % ('missing' if missing else 'complete'))
            sfx = self.make_sfx(folder, files, extra=['-m', '0', '--volume-size', '100k'])
            volumes = sorted(n for n in os.listdir(folder) if n.startswith('setup.'))
            assert len(volumes) >= 3, 'volumes made: %s' % volumes
            if missing:
                os.remove(os.path.join(folder, volumes[-1]))
            dest = self.destination(folder)
            process = self.start_extracting(sfx, dest)
            if missing:
                answer('Error', 'Return')
                answer(START_CAPTION, 'Return')
                code = finish(process)
                assert code == 1, 'missing volume: exit code %d' % code
            else:
                code = finish(process)
                assert code == 0, 'exit code %d' % code
                with open(os.path.join(dest, 'part.bin'), 'rb') as f:
                    assert f.read() == data, 'the split file differs'

    def test_next_disk_prompt_on_removable_drive(self):
        # A split self-extractor on a floppy drive whose next volume is not
        # there yet: the module asks for the disk, OK without it asks again,
        # and once the volume is in place OK goes on to the end.
        folder = self.fresh('floppy')
        data = random.Random(3).randbytes(150000)
        sfx = self.make_sfx(folder, {'part.bin': data}, extra=['-m', '0', '--volume-size', '100k'])
        disk = os.path.join(folder, 'disk')
        os.makedirs(disk)
        shutil.move(sfx, os.path.join(disk, 'setup.exe'))
        later = sorted(n for n in os.listdir(folder) if n.startswith('setup.v'))
        assert later, 'no further volumes were made'
        self.wine.set_floppy(disk)
        try:
            dest = self.destination(folder)
            process = self.start_extracting('A:\\setup.exe', dest)
            answer('Next volume', 'Return')       # OK with the disk still missing
            window = find_window('Next volume')
            assert window, 'the prompt was not shown again'
            for name in later:
                shutil.copy(os.path.join(folder, name), os.path.join(disk, name))
            press(window, 'Return')
            code = finish(process)
        finally:
            self.wine.set_floppy(None)
        assert code == 0, 'exit code %d' % code
        with open(os.path.join(dest, 'part.bin'), 'rb') as f:
            assert f.read() == data, 'the split file differs'

    def test_browse_dialog_opens_and_cancels(self):
        # Browse opens the system's folder browser; cancelling it leaves the
        # destination as it was, and Cancel then ends the run.
        folder = self.fresh('browse')
        sfx = self.make_sfx(folder, {'a.txt': b'a\n'})
        dest = self.destination(folder)
        process = self.wine.start(sfx, [], dest)
        answer(START_CAPTION, 'alt+w')
        browser = [w for w in (find_window('Browse for Folder', timeout=20),) if w]
        assert browser, 'no folder browser appeared'
        press(browser[0], 'Escape')
        time.sleep(1)
        answer(START_CAPTION, 'Escape')
        code = finish(process)
        assert code == 3, 'exit code %d' % code
        assert not os.listdir(dest), 'files were extracted'

    def test_browse_chooses_a_folder(self):
        # OK in the folder browser takes the folder it shows selected (the
        # first, the desktop) into the destination field.
        folder = self.fresh('browse-choose')
        sfx = self.make_sfx(folder, {'a.txt': b'a\n'})
        dest = self.destination(folder)
        process = self.wine.start(sfx, [], dest)
        answer(START_CAPTION, 'alt+w')
        browser = find_window('Browse for Folder', timeout=20)
        assert browser, 'no folder browser appeared'
        time.sleep(1)
        press(browser, 'Home', 'Return')
        time.sleep(1)
        seen = self.wine.peek(START_CAPTION)
        assert seen and item_text(seen, IdDestination).lower().endswith('\\desktop'), \
            seen and item_text(seen, IdDestination)
        answer(START_CAPTION, 'Escape')
        code = finish(process)
        assert code == 3, 'exit code %d' % code

    def test_replace_dialog_answers(self):
        # key in the replace dialog, whether the file is replaced, exit code
        cases = [('Return', True, 0),      # "&Yes", the default button
                 ('y', True, 0),
                 ('n', False, 0),          # "&No"
                 ('Escape', False, 0),     # the system's cancel means No
                 ('a', True, 0),           # "Yes to &All"
                 ('c', False, 3)]          # "&Cancel" ends the run
        files = {'only.txt': b'from the archive\n'}
        for key, replaced, expected in cases:
            folder = self.fresh('replace-' + key)
            sfx = self.make_sfx(folder, files)
            dest = self.destination(folder)
            with open(os.path.join(dest, 'only.txt'), 'wb') as f:
                f.write(b'already here\n')
            process = self.start_extracting(sfx, dest)
            answer('Confirm file replace', key)
            code = finish(process)
            with open(os.path.join(dest, 'only.txt'), 'rb') as f:
                content = f.read()
            want = files['only.txt'] if replaced else b'already here\n'
            assert content == want, 'key %s: content %r' % (key, content)
            assert code == expected, 'key %s: exit code %d' % (key, code)

    def test_rename_from_replace_dialog(self):
        # "&Rename" opens the rename dialog; the typed name takes the new
        # file and the existing one stays.  The replace dialog, with its
        # sizes and dates, is photographed for the record.
        folder = self.fresh('rename')
        sfx = self.make_sfx(folder, {'only.txt': b'from the archive\n'})
        dest = self.destination(folder)
        with open(os.path.join(dest, 'only.txt'), 'wb') as f:
            f.write(b'already here\n')
        self.wine.draw_frames(True)
        try:
            process = self.start_extracting(sfx, dest)
            window = find_window('Confirm file replace')
            assert window, 'the replace dialog did not appear'
            time.sleep(1)
            shot = os.path.join(self.work, 'replace-dialog.png')
            subprocess.run(['import', '-window', window, shot], timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            keep_picture(shot)
        finally:
            self.wine.draw_frames(False)
        press(window, 'r')
        answer('Rename', 'End', 'shift+Home', 'text:renamed.txt', 'Return')
        code = finish(process)
        assert code == 0, 'exit code %d' % code
        with open(os.path.join(dest, 'only.txt'), 'rb') as f:
            assert f.read() == b'already here\n', 'the existing file was replaced'
        with open(os.path.join(dest, 'renamed.txt'), 'rb') as f:
            assert f.read() == b'from the archive\n', 'the renamed file is wrong'

    def test_password_dialog(self):
        # typed password (None: the dialog is cancelled), files extracted, exit code
        cases = [('open sesame', True, 0), (None, False, 3)]
        for typed, extracted, expected in cases:
            folder = self.fresh('password-%s' % ('ok' if typed else 'cancel'))
            sfx = self.make_sfx(folder, SAMPLE, password='open sesame')
            dest = self.destination(folder)
            process = self.start_extracting(sfx, dest)
            keys = ['text:' + typed, 'Return'] if typed else ['Escape']
            answer('Enter password', *keys)
            code = finish(process)
            assert code == expected, 'password %r: exit code %d' % (typed, code)
            if extracted:
                check_tree(dest, SAMPLE)
            else:
                assert not os.path.exists(os.path.join(dest, 'readme.txt')), 'extracted anyway'

    def test_damaged_archive_reports_errors(self):
        # A CRC error after a silent start: the errors box, then the start
        # dialog with Close, its log scrolled to its end and each line whole
        # (the list scrolls sideways as far as the longest line); exit code 1
        # and no damaged file left behind.
        folder = self.fresh('damaged')
        damaged = 'zz a file with a name long enough to be wider than the log.bin'
        files = {'small/file%02d.txt' % i: b'%d\n' % i for i in range(30)}
        files[damaged] = random.Random(1).randbytes(60000)   # stored: it does not shrink
        sfx = self.make_sfx(folder, files)
        with open(sfx, 'r+b') as f:
            f.seek(-1000, os.SEEK_END)
            byte = f.read(1)
            f.seek(-1000, os.SEEK_END)
            f.write(bytes([byte[0] ^ 0x55]))
        dest = self.destination(folder)
        process = self.start_extracting(sfx, dest)
        box = self.wine.peek('Error')
        assert box and item_text(box, IdBoxText) == 'Errors encountered while performing the operation', box
        answer('Error', 'Return')
        seen = self.wine.peek(START_CAPTION)
        assert seen, 'the start dialog could not be read'
        assert any(damaged in line for line in seen['lines']), seen['lines']
        top, caret, count, extent = seen['list']
        assert caret == count - 1 and top > 0, 'the log is not at its end: %r' % (seen['list'],)
        assert extent > seen['listwidth'], 'no horizontal extent for long lines: %r' % (seen['list'],)
        assert item_text(seen, IdExtract) == 'Close'
        answer(START_CAPTION, 'Return')            # the button now reads Close
        code = finish(process)
        assert code == 1, 'exit code %d' % code
        assert not os.path.exists(os.path.join(dest, damaged)), 'the damaged file was kept'

    def test_unreachable_destination_ends_the_run(self):
        # A Path that cannot be made, in a silent run: it ends by itself with
        # exit code 1, nothing extracted, and no Setup program started from
        # the folder the user started in.
        folder = self.fresh('unreachable')
        with open(os.path.join(folder, 'blocker'), 'wb') as f:
            f.write(b'a file where a folder would go')
        proof = os.path.join(folder, 'proof.txt')
        with open(os.path.join(folder, 'install.bat'), 'w', newline='') as f:
            f.write('@echo off\r\necho ran > "Z:%s"\r\n' % proof.replace('/', '\\'))
        sfx = self.make_sfx(folder, SAMPLE, comment='Path=.\\blocker\\sub\r\nSilent\r\nSetup=install.bat\r\n')
        code = finish(self.wine.start(sfx, [], folder))
        assert code == 1, 'exit code %d' % code
        time.sleep(1)
        assert not os.path.exists(proof), 'a Setup program ran after the destination failed'
        assert os.path.isfile(os.path.join(folder, 'blocker')), 'the file in the way was touched'

    def test_module_without_archive(self):
        # The bare module: a fatal stop shows the log; Close ends with code 2.
        folder = self.fresh('bare')
        bare = os.path.join(folder, 'bare.exe')
        shutil.copy(self.wine.module, bare)
        process = self.start_extracting(bare, folder)
        window = find_window(START_CAPTION)
        assert window, 'the start dialog did not appear'
        time.sleep(0.5)
        click(window, (194, 139), (42, 121, 50, 14))   # button 1, now reading Close
        window = find_window('Error', timeout=5 if self.wine.bits == 64 else 30)   # when errors were counted
        if window:
            press(window, 'Return')
        code = finish(process)
        assert code == 2, 'exit code %d' % code

    def test_signed_and_trailing_data(self):
        # A self-extractor signed as publishers sign installers, and one with
        # bytes appended: both extract, run their Setup program (outside
        # TempMode) and end with 0; `vek test` passes both.
        if not shutil.which('osslsigncode') or not shutil.which('openssl'):
            raise AssertionError('osslsigncode and openssl are needed (scripts/install-deps.sh)')
        for variant in ('signed', 'trailing'):
            folder = self.fresh('end-' + variant)
            proof = os.path.join(folder, 'proof')
            os.makedirs(proof)
            files = dict(SAMPLE)
            files['setup.bat'] = ('@echo off\r\necho ran > "%s\\ran.txt"\r\n'
                                  % ('Z:' + proof.replace('/', '\\'))).encode()
            sfx = self.make_sfx(folder, files, comment='Setup=setup.bat\r\n', name='plain.exe')
            out = os.path.join(folder, 'setup.exe')
            if variant == 'signed':
                key, cert = os.path.join(folder, 'key.pem'), os.path.join(folder, 'cert.pem')
                subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key,
                                '-out', cert, '-days', '2', '-subj', '/CN=Vek test publisher'],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                subprocess.run(['osslsigncode', 'sign', '-certs', cert, '-key', key, '-n', 'Vek test',
                                '-in', sfx, '-out', out], check=True, stdout=subprocess.DEVNULL)
                table, length = pe_security_directory(out)
                assert length > 0 and table >= os.path.getsize(sfx), 'not signed: %d %d' % (table, length)
            else:
                with open(sfx, 'rb') as f:
                    data = f.read()
                with open(out, 'wb') as f:
                    f.write(data + random.Random(8).randbytes(8192))
            listing = subprocess.run([self.args.vek, 'test', out], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
            assert listing.returncode == 0, '%s: vek test: %s' % (variant, listing.stdout)
            dest = self.destination(folder)
            code = finish(self.wine.start(out, ['-s'], dest))
            assert code == 0, '%s: exit code %d' % (variant, code)
            check_tree(dest, files)
            self.wine.wait_server()
            assert os.path.exists(os.path.join(proof, 'ran.txt')), '%s: Setup did not run' % variant

    def test_unicode_destination_and_names(self):
        # A destination outside any 8-bit code page (the start folder, shown in
        # the dialog, then one typed in), names from the OEM page beyond
        # ASCII, and a path longer than the classic 260 characters.
        folder = self.fresh('unicode')
        deep = '/'.join(['folder-%02d-of-a-deeper-tree' % i for i in range(9)]) + '/leaf.txt'
        files = {'caf\u00e9/na\u00efve.txt': b'accents\n', 'plain.txt': b'plain\n', deep: b'deep\n'}
        sfx = self.make_sfx(folder, files)
        start = os.path.join(folder, '\u041f\u0430\u043f\u043a\u0430')       # a Cyrillic name
        os.makedirs(start)
        process = self.wine.start(sfx, [], start)
        seen = self.wine.peek(START_CAPTION)
        assert seen, 'the start dialog could not be read'
        assert item_text(seen, IdDestination).endswith('\\\u041f\u0430\u043f\u043a\u0430'), \
            item_text(seen, IdDestination)
        press(find_window(START_CAPTION), 'Return')
        code = finish(process)
        assert code == 0, 'exit code %d' % code
        check_tree(start, files)
        windows_path = len('Z:' + start) + 1 + len(deep)
        assert windows_path > 260, 'the deep path is only %d characters' % windows_path

        # A Cyrillic folder typed into the destination field.
        typed = os.path.join(folder, '\u0426\u0435\u043b\u044c')
        process = self.wine.start(sfx, [], folder)
        # Characters outside the keyboard's map are typed through a key
        # remapped for the moment, which a busy machine can lose: the field
        # is read back and typed again until it holds the whole name.
        wanted = 'Z:' + typed.replace('/', '\\')
        for attempt in range(4):
            answer(START_CAPTION, 'End', 'shift+Home', 'text:' + wanted)
            seen = self.wine.peek(START_CAPTION)
            if seen and item_text(seen, IdDestination) == wanted:
                break
        answer(START_CAPTION, 'Return')
        code = finish(process)
        assert code == 0, 'typed destination: exit code %d' % code
        check_tree(typed, files)

    def test_wrong_password_is_asked_again_once(self):
        # A wrong password is asked for again; a second wrong answer ends
        # the run at once as cancelled, with a box that names the file,
        # instead of failing every file one by one.
        folder = self.fresh('wrong-password')
        sfx = self.make_sfx(folder, SAMPLE, password='open sesame')
        dest = self.destination(folder)
        process = self.start_extracting(sfx, dest)
        answer('Enter password', 'text:not it', 'Return')
        answer('Enter password', 'text:still not it', 'Return')
        box = self.wine.peek('Error')
        assert box and item_text(box, IdBoxText).startswith('Wrong password for '), box
        answer('Error', 'Return')
        code = finish(process)
        assert code == 3, 'exit code %d' % code

    def test_escape_cancels_extraction(self):
        # Esc while the extraction runs is the Cancel button: the run ends
        # as cancelled before all files are out.
        folder = self.fresh('escape')
        files = {'many/file%04d.txt' % i: b'%d\n' % i for i in range(1500)}
        sfx = self.make_sfx(folder, files)
        dest = self.destination(folder)
        process = self.wine.start(sfx, [], dest)
        window = find_window(START_CAPTION)
        assert window, 'the start dialog did not appear'
        subprocess.run(['xdotool', 'windowfocus', '--sync', window], timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)
        subprocess.run(['xdotool', 'key', 'Return', 'Escape'], timeout=30)
        code = finish(process)
        made = len(os.listdir(os.path.join(dest, 'many'))) if os.path.isdir(os.path.join(dest, 'many')) else 0
        assert code == 3, 'exit code %d after %d files' % (code, made)
        assert made < len(files), 'every file was extracted'

    def test_script_text_overwrite_delete(self):
        # Text (a line wider than the log), Overwrite=2, Delete and Silent=0
        # from the script, read back from the dialog and the files.
        folder = self.fresh('script-commands')
        text = 'Welcome: ' + ' '.join('word%02d' % i for i in range(30))
        comment = 'Silent=0\r\nText=%s\r\nOverwrite=2\r\nDelete=old.txt\r\n' % text
        sfx = self.make_sfx(folder, {'only.txt': b'from the archive\n', 'new.txt': b'new\n'}, comment=comment)
        dest = self.destination(folder)
        for name, data in (('only.txt', b'already here\n'), ('old.txt', b'to be deleted\n')):
            with open(os.path.join(dest, name), 'wb') as f:
                f.write(data)
        process = self.wine.start(sfx, [], dest)
        seen = self.wine.peek(START_CAPTION)
        assert seen, 'the start dialog did not appear (Silent=0 keeps the dialog)'
        assert seen['lines'] == [text], seen['lines']
        assert seen['list'][3] > seen['listwidth'], 'the Text line is cut: %r' % (seen['list'],)
        assert os.path.exists(os.path.join(dest, 'old.txt')), 'deleted before Extract'
        press(find_window(START_CAPTION), 'Return')
        code = finish(process)
        assert code == 0, 'exit code %d' % code
        assert not os.path.exists(os.path.join(dest, 'old.txt')), 'Delete did not delete'
        with open(os.path.join(dest, 'only.txt'), 'rb') as f:
            assert f.read() == b'already here\n', 'Overwrite=2 replaced the file'
        with open(os.path.join(dest, 'new.txt'), 'rb') as f:
            assert f.read() == b'new\n'

    def test_inaccessible_destination(self):
        # A destination below a file: the log names it, the errors box
        # follows, nothing is extracted, exit code 1.
        folder = self.fresh('inaccessible')
        sfx = self.make_sfx(folder, {'a.txt': b'a\n'}, comment='Path=.\\blocked\\sub\r\n')
        dest = self.destination(folder)
        with open(os.path.join(dest, 'blocked'), 'wb') as f:
            f.write(b'a file, not a folder\n')
        process = self.wine.start(sfx, [], dest)
        answer(START_CAPTION, 'Return')
        box = self.wine.peek('Error')
        assert box and item_text(box, IdBoxText) == 'Errors encountered while performing the operation', box
        answer('Error', 'Return')
        seen = self.wine.peek(START_CAPTION)
        assert seen, 'the start dialog could not be read'
        assert any('Cannot create folder' in line and 'blocked\\sub' in line for line in seen['lines']), \
            seen['lines']
        answer(START_CAPTION, 'Return')            # the button now reads Close
        code = finish(process)
        assert code == 1, 'exit code %d' % code
        assert sorted(os.listdir(dest)) == ['blocked'], os.listdir(dest)

    def test_replace_dialog_shows_the_name(self):
        # A long name in the replace dialog: the whole name is its text, and
        # the label shortens the folder part with an ellipsis when drawn.
        folder = self.fresh('replace-long')
        name = 'a rather long folder name/and another one below it/still deeper/the file.txt'
        sfx = self.make_sfx(folder, {name: b'from the archive\n'})
        dest = self.destination(folder)
        os.makedirs(os.path.join(dest, os.path.dirname(name)))
        with open(os.path.join(dest, name), 'wb') as f:
            f.write(b'already here\n')
        process = self.start_extracting(sfx, dest)
        seen = self.wine.peek('Confirm file replace')
        assert seen, 'no replace dialog'
        assert item_text(seen, IdReplaceName) == name.replace('/', '\\'), item_text(seen, IdReplaceName)
        style = seen['items'][IdReplaceName][0][1]
        assert style & 0xC000 == SS_PATHELLIPSIS, 'the name label does not shorten the folder: %x' % style
        answer('Confirm file replace', 'y')
        code = finish(process)
        assert code == 0, 'exit code %d' % code

    def run_with_errors(self, sfx, cwd):
        """A run from the start dialog that ends with errors: Extract, the
        errors box, Close.  The exit code and the log's lines."""
        process = self.wine.start(sfx, [], cwd)
        answer(START_CAPTION, 'Return')
        answer('Error', 'Return')
        seen = self.wine.peek(START_CAPTION)
        assert seen, 'the start dialog could not be read'
        answer(START_CAPTION, 'Return')            # the button now reads Close
        return finish(process), seen['lines']

    def test_never_through_a_link(self):
        # A link to a folder outside, planted in the destination (Wine shows
        # a POSIX link to a folder as a reparse point, as Windows shows a
        # junction; this Wine makes neither junctions nor links itself):
        # entries below it, a replacement through it and Delete= through it
        # change nothing outside, each an error with its reason; exit code 1
        # and, the run having failed, the destination as it was.  Then
        # a link planted in the TempMode folder while Setup runs: the
        # clean-up removes the link, not what it points to.
        folder = self.fresh('links')
        outside = os.path.join(folder, 'outside')
        make_tree(outside, {'kept.dll': b'the real one\n', 'old.txt': b'to stay\n'})

        def snapshot():
            found = {}
            for root, dirs, names in os.walk(outside):
                for name in dirs + names:
                    path = os.path.join(root, name)
                    found[os.path.relpath(path, outside)] = (open(path, 'rb').read() if os.path.isfile(path)
                                                             else None)
            return found

        before = snapshot()
        files = {'j/planted.dll': b'planted\n', 'j/kept.dll': b'replaced\n', 'ok.txt': b'ok\n'}
        sfx = self.make_sfx(folder, files, comment='Delete=j\\old.txt\r\nOverwrite=1\r\n')
        dest = self.destination(folder)
        os.symlink(outside, os.path.join(dest, 'j'))
        code, lines = self.run_with_errors(sfx, dest)
        assert code == 1, 'exit code %d' % code
        assert snapshot() == before, 'written through the link: %r' % snapshot()
        for name in ('planted.dll', 'kept.dll'):
            assert any(name in line and 'a link or junction on the way' in line for line in lines), lines
        assert os.listdir(dest) == ['j'] and os.path.islink(os.path.join(dest, 'j')), os.listdir(dest)

        folder = self.fresh('links-tempmode')
        proof = os.path.join(folder, 'proof')
        os.makedirs(proof)
        outside = os.path.join(folder, 'outside')
        make_tree(outside, {'precious.txt': b'precious\n'})
        before = snapshot()
        wine_proof = 'Z:' + proof.replace('/', '\\')
        script = ('@echo off\r\n'
                  'cd > "%s\\where.txt"\r\n'
                  ':wait\r\n'
                  'if not exist "%s\\go" goto wait\r\n') % (wine_proof, wine_proof)
        sfx = self.make_sfx(folder, {'install.bat': script.encode()},
                            comment='TempMode\r\nSetup=install.bat\r\n')
        process = self.wine.start(sfx, ['-s'], folder)
        where = os.path.join(proof, 'where.txt')
        for _ in range(WAIT * 10):
            if os.path.exists(where) and os.path.getsize(where):
                break
            time.sleep(0.1)
        with open(where, 'rb') as f:
            temp = f.read().decode(errors='replace').strip()
        assert 'VekSFX' in temp, temp
        unix = os.path.join(self.wine.prefix, 'drive_c', temp[3:].replace('\\', '/'))
        os.symlink(outside, os.path.join(unix, 'planted'))
        os.makedirs(os.path.join(unix, 'deeper'))
        os.symlink(outside, os.path.join(unix, 'deeper', 'planted'))
        open(os.path.join(proof, 'go'), 'wb').close()
        code = finish(process, timeout=120)
        assert code == 0, 'exit code %d' % code
        assert snapshot() == before, 'the clean-up followed the link: %r' % snapshot()
        # Windows removes a link to a folder with RemoveDirectoryW; this Wine
        # looks at the target there (ERROR_DIR_NOT_EMPTY) and so keeps the
        # links, and the folders that hold them: all else is gone.
        left = sorted(os.path.relpath(os.path.join(root, name), unix)
                      for root, dirs, names in os.walk(unix) for name in dirs + names)
        assert left in ([], ['deeper', 'deeper/planted', 'planted']), left
        shutil.rmtree(unix, ignore_errors=True)

    def test_names_windows_refuses(self):
        # Names Windows takes for a device or changes, and names that fold
        # onto one extracted before: each is an error for its entry with the
        # reason, never a stop (every one is met); exit code 1 and the
        # destination as it was.  Into a destination that exists (a new
        # folder in it too) and into one the run makes.
        # `vek create` notes the names for a Windows self-extractor.
        files = {'APP.CFG': b'first\n', 'app.cfg': b'second\n', 'app.cfg.': b'dot\n', 'app.cfg ': b'blank\n',
                 'NUL': b'device\n', 'con.txt': b'device\n', 'sub/Lib.txt': b'one\n', 'sub/LIB.TXT': b'two\n',
                 'after.txt': b'after\n'}
        refused = {'app.cfg': 'but for case', 'app.cfg.': 'ends in a dot or a space',
                   'app.cfg ': 'ends in a dot or a space', 'NUL': 'reserves for a device',
                   'con.txt': 'reserves for a device', 'sub\\Lib.txt': 'but for case'}
        for fresh in (False, True):
            folder = self.fresh('names-%s' % ('fresh' if fresh else 'existing'))
            source = os.path.join(folder, 'in', 'tree')
            make_tree(source, files)
            sfx = os.path.join(folder, 'setup.exe')
            comment = os.path.join(folder, 'comment.txt')
            with open(comment, 'w') as f:
                f.write('Path=.\\made\\here\r\n' if fresh else 'Overwrite=1\r\n')
            made = subprocess.run([self.args.vek, 'create', '--quiet', '--sfx=' + self.wine.module, '--comment',
                                   comment, sfx] + [os.path.join(source, n) for n in sorted(os.listdir(source))],
                                  stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
            for name in ('NUL', 'con.txt', 'app.cfg.', 'app.cfg '):
                assert any(name + ': the name' in line for line in made.stderr.split('\n')), made.stderr
            dest = self.destination(folder)
            code, lines = self.run_with_errors(sfx, dest)
            assert code == 1, 'exit code %d' % code
            for name, reason in refused.items():
                assert any(('Cannot create %s (' % name) in line and reason in line
                           for line in lines), (name, lines)
            assert os.listdir(dest) == [], os.listdir(dest)
    # ------------------------------------------ unattended runs and exit codes

    def start_with(self, sfx, args, cwd, env):
        """The module started with `env` added to the prefix's environment."""
        saved = dict(self.wine.env)
        self.wine.env.update(env)
        try:
            return self.wine.start(sfx, args, cwd)
        finally:
            self.wine.env.clear()
            self.wine.env.update(saved)

    def exit_code_of_start_wait(self, sfx, args, cwd):
        """The module's exit code as `start /wait` reads it: the code of a
        Linux process keeps only its low 8 bits (3010 would read 194)."""
        def windows(path):
            return 'Z:' + path.replace('/', '\\')
        batch, code_file = os.path.join(cwd, 'run.cmd'), os.path.join(cwd, 'code.txt')
        with open(batch, 'w', newline='') as f:
            f.write('@echo off\r\nstart "" /wait "%s" %s\r\necho %%errorlevel%%> "%s"\r\n'
                    % (windows(sfx), ' '.join(args), windows(code_file)))
        try:
            finish(self.wine.start('cmd', ['/c', windows(batch)], cwd), timeout=120)
            with open(code_file) as f:
                return int(f.read().strip())
        finally:
            for name in (batch, code_file):
                if os.path.exists(name):
                    os.remove(name)

    def test_silent_runs_end_by_themselves(self):
        # Each silent run ends by itself with its exit code, asking nothing
        # (a window would keep it open until the timeout), and /LOG= gets
        # the log, the reason of a failure included.
        encrypted = {'secret.txt': b'hidden\n'}
        cases = [
            # name, comment, files, env, prepare(dest), exit code, log text
            ('replace-twice', None, SAMPLE, {}, None, 0, 'Extracting'),
            ('overwrite-ask', 'Overwrite=0\r\n', SAMPLE, {}, None, 0, 'Extracting'),
            ('overwrite-keep', 'Overwrite=2\r\n', SAMPLE, {}, None, 0, 'readme.txt'),
            ('folder-in-the-way', None, {'a.txt': b'a\n'}, {},
             lambda d: os.makedirs(os.path.join(d, 'a.txt'), exist_ok=True), 1, 'a.txt'),
            ('missing-drive', 'Path=Q:\\nowhere\\app\r\n', {'a.txt': b'a\n'}, {}, None, 1, 'nowhere'),
            ('missing-setup', 'Setup=not-there.exe\r\n', {'a.txt': b'a\n'}, {}, None, 1, 'not-there.exe'),
            ('password-given', None, encrypted, {'VEK_PASSWORD': 'open sesame'}, None, 0, 'secret.txt'),
            ('password-missing', None, encrypted, {'VEK_PASSWORD': ''}, None, 3, 'VEK_PASSWORD'),
            ('password-wrong', None, encrypted, {'VEK_PASSWORD': 'wrong'}, None, 3, 'Wrong password'),
        ]
        for name, comment, files, env, prepare, expected, logged in cases:
            folder = self.fresh('unattended-' + name)
            sfx = self.make_sfx(folder, files, comment=comment,
                                password='open sesame' if files is encrypted else None)
            dest = self.destination(folder)
            if prepare:
                prepare(dest)
            log = os.path.join(folder, 'run.log')
            wine_log = 'Z:' + log.replace('/', '\\')
            runs = 2 if name.startswith(('replace', 'overwrite')) else 1
            if name == 'overwrite-keep':
                make_tree(dest, {'readme.txt': b'mine\n'})
            for _ in range(runs):
                code = finish(self.start_with(sfx, ['/s', '/LOG=' + wine_log], dest, env))
                assert code == expected, '%s: exit code %d, not %d' % (name, code, expected)
            with open(log, 'rb') as f:
                text = f.read().decode('utf-8', 'replace')
            assert logged in text, '%s: "%s" not in the log:\n%s' % (name, logged, text)
            if name.startswith('replace') or name == 'overwrite-ask':
                check_tree(dest, files)
            if name == 'overwrite-keep':
                with open(os.path.join(dest, 'readme.txt'), 'rb') as f:
                    assert f.read() == b'mine\n', 'Overwrite=2 replaced a file'
            if name == 'password-given':
                check_tree(dest, files)

    def test_silent_switch_is_a_whole_argument(self):
        # Words that merely hold "/s" or "-s" open the start dialog.
        folder = self.fresh('switch-words')
        sfx = self.make_sfx(folder, {'a.txt': b'a\n'})
        for words in (['/SP-'], ['--config', 'C:/setup/my.ini'], ['--ver=x-sy']):
            dest = self.destination(folder)
            process = self.wine.start(sfx, words, dest)
            answer(START_CAPTION, 'Escape')
            code = finish(process)
            assert code == 3, '%s: exit code %d' % (words, code)

    def test_setup_exit_code_comes_back(self):
        # The Setup program's exit code is the module's, in TempMode and
        # outside it; a TempMode program's own child is waited for, and the
        # folder is gone as soon as the module ends.
        folder = self.fresh('setup-code')
        proof = os.path.join(folder, 'proof')
        os.makedirs(proof)
        wine_proof = 'Z:' + proof.replace('/', '\\')
        child = ('@echo off\r\nping -n 3 127.0.0.1 > nul\r\ncd > "%s\\child.txt"\r\n' % wine_proof)
        helper = '@echo off\r\nstart "" /b cmd /c child.cmd\r\nexit 3010\r\n'
        files = {'helper.cmd': helper.encode(), 'child.cmd': child.encode()}
        for temp in (False, True):
            for name in os.listdir(proof):
                os.remove(os.path.join(proof, name))
            sfx = self.make_sfx(folder, files, comment=('TempMode\r\n' if temp else '') + 'Setup=helper.cmd\r\n')
            dest = self.destination(folder)
            code = self.exit_code_of_start_wait(sfx, ['/s'], dest)
            assert code == 3010, 'TempMode %s: exit code %d' % (temp, code)
            if not temp:
                continue
            with open(os.path.join(proof, 'child.txt'), 'rb') as f:
                where = f.read().decode(errors='replace').strip()
            assert 'VekSFX' in where, 'the child ran in %s' % where
            temp_folder = where.split('VekSFX')[0]
            leftover = os.path.join(self.wine.prefix, 'drive_c', temp_folder[3:].replace('\\', '/'),
                                    'VekSFX' + where.split('VekSFX')[1])
            assert not os.path.exists(leftover), 'the temporary folder %s is still there' % leftover

    def test_setup_arguments_pass_whole(self):
        # A quoted Setup path with blanks and a quoted argument, then the
        # module's own arguments, one of them 400 characters long: all reach
        # the program whole, in order; /D= is the module's alone.
        folder = self.fresh('setup-arguments')
        proof = os.path.join(folder, 'proof')
        os.makedirs(proof)
        script = '@echo off\r\necho %%*> "%s\\args.txt"\r\n' % ('Z:' + proof.replace('/', '\\'))
        files = {'bin dir/setup helper.cmd': script.encode()}
        sfx = self.make_sfx(folder, files, comment='Setup="bin dir\\setup helper.cmd" "quoted arg"\r\n')
        long_argument = '/INSTALLDIR=C:\\' + 'x' * 385
        assert len(long_argument) == 400
        target = os.path.join(folder, 'to here')
        code = self.exit_code_of_start_wait(
            sfx, ['/S', long_argument, '/LAST', '/D=Z:' + target.replace('/', '\\')], self.destination(folder))
        assert code == 0, 'exit code %d' % code
        with open(os.path.join(proof, 'args.txt'), 'rb') as f:
            got = f.read().decode(errors='replace').strip()
        assert got == '"quoted arg" /S %s /LAST' % long_argument, got
        assert os.path.isfile(os.path.join(target, 'bin dir', 'setup helper.cmd'))

    def test_destination_switch_and_help(self):
        # /D= is the last argument and may hold blanks; /? shows the options
        # and the script in a box.
        folder = self.fresh('destination-switch')
        sfx = self.make_sfx(folder, SAMPLE, comment='Title=Switches\r\nPath=C:\\elsewhere\r\n')
        target = os.path.join(folder, 'my target', 'with blanks')
        for quoted in (False, True):
            shutil.rmtree(os.path.join(folder, 'my target'), ignore_errors=True)
            switch = '/D=Z:' + target.replace('/', '\\')
            if quoted:   # as a launcher that quotes arguments with blanks passes it
                code = finish(self.wine.start(sfx, ['/s', switch], self.destination(folder)))
            else:        # as typed at the command prompt
                code = self.exit_code_of_start_wait(sfx, ['/S', switch], self.destination(folder))
            assert code == 0, 'quoted %s: exit code %d' % (quoted, code)
            check_tree(target, SAMPLE)
        process = self.wine.start(sfx, ['/?'], self.destination(folder))
        seen = self.wine.peek(START_CAPTION)
        assert seen, 'no box for /?'
        text = item_text(seen, IdBoxText)
        assert '/D=' in text and '/LOG=' in text and 'Path=C:\\elsewhere' in text, text
        answer(START_CAPTION, 'Return')
        code = finish(process)
        assert code == 0, 'exit code %d' % code

    def test_pe_properties(self):
        # Both modules (and the 64-bit twin): a manifest and a version
        # resource, ASLR and DEP, only system libraries; the administrator
        # variant asks for elevation; the shipped one fits the budget.
        folder = os.path.dirname(os.path.abspath(self.wine.module))
        for name, level in (('vek-sfx.exe', b'asInvoker'), ('vek-sfx-admin.exe', b'requireAdministrator')):
            path = os.path.join(folder, name)
            pe = read_pe(path)
            manifest = pe['resources'].get(24)
            assert manifest and b'Microsoft.Windows.Common-Controls' in manifest, '%s: no manifest' % name
            for want in (level, b'PerMonitorV2', b'longPathAware', b'{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'):
                assert want in manifest, '%s: the manifest lacks %s' % (name, want)
            version = pe['resources'].get(16, b'').decode('utf-16-le', 'replace')
            for want in ('Vek self-extracting archive', 'ProductName', '1.0.0'):
                assert want in version, '%s: the version resource lacks %s' % (name, want)
            assert pe['dll_characteristics'] & 0x0140 == 0x0140, '%s: no ASLR or DEP' % name
            system = {'kernel32.dll', 'user32.dll', 'gdi32.dll', 'shell32.dll', 'advapi32.dll', 'ole32.dll',
                      'msvcrt.dll'}
            assert set(pe['imports']) <= system, '%s imports %s' % (name, pe['imports'])
            if self.wine.bits == 32:
                assert os.path.getsize(path) <= 114688, '%s is over the budget' % name

    # -------------------------------------------------------------- runner

    def run(self):
        os.makedirs(self.work, exist_ok=True)
        self.wine = Wine(self.work, self.args.module, self.args.bits, self.args.peek)
        global WAIT
        if self.wine.bits == 32:
            WAIT = 240
        print('wine_module: %d-bit module %s' % (self.wine.bits, self.wine.module), flush=True)
        display = Display()
        self.wine.env['DISPLAY'] = display.name
        os.environ['DISPLAY'] = display.name
        passed = failed = 0
        try:
            took = self.wine.boot()
            print('wine_module: prefix ready (wineboot %.1f s)' % took, flush=True)
            names = sorted(n for n in dir(self) if n.startswith('test_'))
            if self.wine.bits == 32 and os.environ.get('VEK_WINE32_SHORT'):
                names = [n for n in names if n in TIER32]
            if self.args.k:
                names = [n for n in names if self.args.k in n]
            for name in names:
                began = time.time()
                try:
                    getattr(self, name)()
                    passed += 1
                    print('ok     %s (%.1f s)' % (name, time.time() - began), flush=True)
                except Exception:
                    failed += 1
                    print('FAILED %s (%.1f s)' % (name, time.time() - began), flush=True)
                    traceback.print_exc(file=sys.stdout)
                    # What was on the screen, and which windows were open.
                    shot = os.path.join(self.work, 'failed-%s.png' % name)
                    subprocess.run(['import', '-window', 'root', shot], timeout=60,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    print('screen: %s; windows: %s' % (shot, open_windows()), flush=True)
                    # A module the case left waiting ends with it.
                    subprocess.run([WINESERVER, '-k'], env=self.wine.env, timeout=60,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                # No module left behind for the next case.
                self.wine.wait_server()
        finally:
            display.close()
        print('%d passed, %d failed' % (passed, failed))
        return 1 if failed else 0


def read_pe(path):
    """The few PE properties the tests look at: DLL characteristics, the
    imported libraries and the data of the first resource of each type."""
    import struct
    with open(path, 'rb') as f:
        data = f.read()
    at = struct.unpack_from('<I', data, 0x3C)[0]
    assert data[at:at + 4] == b'PE\0\0', 'not a PE file'
    sections_count = struct.unpack_from('<H', data, at + 6)[0]
    optional_size = struct.unpack_from('<H', data, at + 20)[0]
    optional = at + 24
    wide = struct.unpack_from('<H', data, optional)[0] == 0x20B
    characteristics = struct.unpack_from('<H', data, optional + 70)[0]
    directories = optional + (112 if wide else 96)
    sections = []
    for i in range(sections_count):
        s = optional + optional_size + 40 * i
        size, address, raw_size, raw = struct.unpack_from('<IIII', data, s + 8)
        sections.append((address, max(size, raw_size), raw))

    def offset(rva):
        for address, size, raw in sections:
            if address <= rva < address + size:
                return rva - address + raw
        raise AssertionError('address %x outside the sections' % rva)

    def directory(index):
        return struct.unpack_from('<II', data, directories + 8 * index)

    imports = []
    rva, _ = directory(1)
    if rva:
        d = offset(rva)
        while struct.unpack_from('<I', data, d + 12)[0]:
            name = offset(struct.unpack_from('<I', data, d + 12)[0])
            imports.append(data[name:data.index(b'\0', name)].decode().lower())
            d += 20
    resources = {}
    rva, _ = directory(2)
    if rva:
        base = offset(rva)

        def entries(table):
            named, ids = struct.unpack_from('<HH', data, table + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from('<II', data, table + 16 + 8 * i)
                yield ident, target

        for kind, target in entries(base):
            node = target
            while node & 0x80000000:          # down to the first leaf
                node = next(entries(base + (node & 0x7FFFFFFF)))[1]
            leaf_rva, leaf_size = struct.unpack_from('<II', data, base + node)
            resources.setdefault(kind, data[offset(leaf_rva):offset(leaf_rva) + leaf_size])
    return {'dll_characteristics': characteristics, 'imports': imports, 'resources': resources}


def pe_security_directory(path):
    """(file offset, size) of the certificate table a signature appended."""
    import struct
    with open(path, 'rb') as f:
        data = f.read(4096)
    at = struct.unpack_from('<I', data, 0x3C)[0]
    optional = at + 24
    wide = struct.unpack_from('<H', data, optional)[0] == 0x20B
    return struct.unpack_from('<II', data, optional + (112 if wide else 96) + 32)


def keep_picture(path):
    """Copies a dialog picture into $VEK_DOCS_DIR (docs/ when refreshing them)."""
    docs = os.environ.get('VEK_DOCS_DIR')
    if docs and os.path.isfile(path):
        os.makedirs(docs, exist_ok=True)
        shutil.copy(path, os.path.join(docs, os.path.basename(path)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--vek', required=True)
    parser.add_argument('--module', required=True, help='the vek-sfx.exe to run')
    parser.add_argument('--bits', type=int, choices=(32, 64), required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--peek', help='vek-peek.exe, which reads the texts of running windows')
    parser.add_argument('-k', help='run only the tests whose name holds this text')
    args = parser.parse_args()
    required = any(os.environ.get(name) not in (None, '', '0', 'false') for name in ('VEK_REQUIRE_WINE', 'CI'))
    for tool in ('Xvfb', 'xdotool', 'import'):
        if shutil.which(tool) is None:
            print('wine_module: %s is missing (scripts/install-deps.sh installs it)' % tool)
            return 1 if required else SKIP
    try:
        return Suite(args).run()
    except Skip as why:
        print('wine_module: skipped: %s' % why)
        return 1 if required else SKIP


if __name__ == '__main__':
    sys.exit(main())
