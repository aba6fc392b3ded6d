"""The Windows installer under wine, in a fresh wine prefix of each test
class, on an Xvfb screen of its own: it installs silently, asks for the
firewall rules, registers its uninstaller, and the uninstaller removes what
was installed. The installed window is then used as a user would, through
the X server (pointer, keys and the clipboard): it finds the Linux
zorvinka-peer, pairs with the PIN typed into it, uploads a project chosen in
the file dialog, and shows and stores what the peer sends back. Every wait is
for an event, a file or a window, with a deadline."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peer"))
from peerproc import PeerProcess  # noqa: E402
from wineside import sha256_of, windows_path  # noqa: E402

ARGS = None  # from the command line
WAIT = 60.0
TITLE = "Transfer dat do mobiního zařízení s Zorvinkou"
PROGRAM_FILES = "drive_c/Program Files/ZorvinkaTransfer"
SHORTCUT = "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ZorvinkaTransfer.lnk"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZorvinkaTransfer"
PROGRAM = r"C:\Program Files\ZorvinkaTransfer\ZorvinkaTransfer.exe"
# Where the window's controls are, from its layout (client pixels at 96 DPI;
# without a window manager the X window is the client area).
PIN_BOX = (40 + 60, 37 + 14)
CONNECT = (56 + 37, 83 + 12)
UPLOAD = (8 + 8 + 128, 127 + 16 + 16)
LOG = (304 + 190, 104 + 160)


def until(what, check, timeout=WAIT, every=0.25):
    """check()'s first true result; fails naming `what` at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(every)


def file_tree(root):
    """Relative path -> SHA-256 of every file below root."""
    tree = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            tree[os.path.relpath(path, root)] = sha256_of(path)
    return tree


class Screen:
    """An Xvfb server of its own; xdotool and xclip talk to it."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def run(self, *args, check=True):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(args, env=env, capture_output=True, text=True, timeout=30, check=check)

    def shot(self, path, window=None):
        """The whole screen, or one window, into path (X window dump)."""
        which = ["-id", window] if window else ["-root"]
        with open(path, "wb") as f:
            subprocess.run(["xwd", *which, "-silent"], env=dict(os.environ, DISPLAY=self.display), stdout=f,
                           timeout=30, check=False)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Wine:
    """A fresh wine prefix below work/, its user's Downloads a real folder,
    its netsh the recording stand-in."""

    def __init__(self, work, screen):
        self.prefix = os.path.join(work, "prefix")
        self.netsh_log = os.path.join(work, "netsh.log")
        # Wine spells Unix file names in the locale's character set: UTF-8,
        # so Czech names reach the Linux side as they are.
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", DISPLAY=screen.display,
                        LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;netsh.exe=n",
                        ZT_FAKE_NETSH_LOG=self.netsh_log)
        self.run("wineboot", "-i")
        self.wait_idle()
        user = os.path.join(self.prefix, "drive_c", "users", os.environ.get("USER") or "root")
        if not os.path.isdir(user):
            user = next(os.path.join(self.prefix, "drive_c", "users", u)
                        for u in os.listdir(os.path.join(self.prefix, "drive_c", "users")) if u != "Public")
        # Wine points the user's folders at $HOME; a Windows user has folders of their own.
        self.downloads = os.path.join(user, "Downloads")
        if os.path.islink(self.downloads):
            os.unlink(self.downloads)
        os.makedirs(self.downloads, exist_ok=True)
        self.temp = self.unix_path(self.run("cmd", "/c", "echo %TEMP%").stdout.decode().strip())
        shutil.copy(ARGS.fake_netsh, os.path.join(self.prefix, "drive_c", "windows", "system32", "netsh.exe"))

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def unix_path(self, windows):
        return self.run("winepath.exe", "-u", windows).stdout.decode("utf-8").strip()

    def run(self, *args, netsh_status=0, timeout=120):
        # The server a wine command starts holds that command's output open:
        # a pipe would wait for the server, so the output goes to files.
        env = dict(self.env, ZT_FAKE_NETSH_EXIT=str(netsh_status))
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            r = subprocess.run([ARGS.wine, *args], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                               timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(r.args, r.returncode, out.read(), err.read())

    def start(self, *args):
        return subprocess.Popen([ARGS.wine, *args], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)

    # Wine's own processes; its desktop now and then outlives every program
    # by minutes, and keeps the prefix's server with it.
    OWN = {"services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe", "explorer.exe",
           "conhost.exe", "wineserver", "wineserver64"}

    def programs(self):
        """The names of the processes of this prefix that are not wine's own."""
        marker = f"WINEPREFIX={self.prefix}".encode()
        names = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    first = f.read().split(b"\0")[0].decode("utf-8", "replace")
            except OSError:
                continue
            name = first.replace("\\", "/").rsplit("/", 1)[-1].lower()
            if name not in self.OWN:
                names.append(name)
        return names

    def wait_idle(self):
        """Until no program of ours runs in the prefix (the uninstaller runs
        again from %TEMP%), then the prefix's server is ended."""
        deadline = time.monotonic() + 120
        while self.programs():
            if time.monotonic() > deadline:
                raise AssertionError(f"still running in the prefix: {self.programs()}")
            time.sleep(0.2)
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)

    def registry(self, key):
        """Name -> value of a registry key, {} when it is missing."""
        r = self.run("reg", "query", key)
        values = {}
        if r.returncode != 0:
            return values
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def netsh_calls(self):
        if not os.path.exists(self.netsh_log):
            return []
        with open(self.netsh_log, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]

    def install(self, netsh_status=0, settle=True, installer=None):
        """The installer's (ARGS.installer unless given) exit status; settle:
        wait for every wine process (not while the window runs)."""
        r = self.run(installer or ARGS.installer, "/S", netsh_status=netsh_status)
        if settle:
            self.wait_idle()
        return r.returncode

    def uninstall(self, in_place=False):
        """The uninstaller's exit status. It copies itself to %TEMP% and runs
        from there, so its end is the wine server's; in_place (_?=) runs it
        where it is and answers at once, but it cannot remove itself then."""
        folder = PROGRAM.rsplit("\\", 1)[0]
        if in_place:
            # _?= is read only unquoted: the folder's short name has no blank.
            short = self.run("winepath.exe", "-s", folder).stdout.decode().strip()
            return self.run(short + "\\uninstall.exe", "/S", "_?=" + short).returncode
        r = self.run(folder + "\\uninstall.exe", "/S")
        self.wait_idle()
        return r.returncode

    def install_log(self):
        with open(self.path(PROGRAM_FILES + "/install.log"), "rb") as f:
            return f.read().decode("utf-16").splitlines()


class WineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="installer-")
        cls.screen = Screen()
        cls.wine = Wine(cls.work, cls.screen)

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()
        cls.screen.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.window = None

    def tearDown(self):
        if self.window and self.window.poll() is None:
            self.window.kill()
            self.window.wait(10)

    def xdo(self, *args, check=True):
        return self.screen.run("xdotool", *args, check=check).stdout.strip()

    def start_window(self):
        """The installed program, as the Start menu entry starts it; its X window."""
        self.window = self.wine.start(PROGRAM)

        def shown():
            if self.window.poll() is not None:
                self.fail(f"the window ended with {self.window.returncode}: "
                          + self.window.stdout.read().decode("utf-8", "replace"))
            # xdotool's patterns are ASCII; the whole title is compared after.
            found = self.xdo("search", "--onlyvisible", "--name", "^Transfer dat do mob", check=False)
            return found.split()[0] if found else None
        return until("the main window", shown)

    def close_window(self):
        """As Windows closes a program (WM_CLOSE); its exit status."""
        self.wine.run("taskkill", "/im", "ZorvinkaTransfer.exe")
        return self.window.wait(WAIT)


class InstallAndRemove(WineTest):
    def firewall_calls(self):
        """The netsh calls as (verb, protocol or None), and the full lines."""
        calls = self.wine.netsh_calls()
        for line in calls:
            self.assertIn('advfirewall firewall', line)
            self.assertIn('name="ZorvinkaTransfer"', line)
            self.assertIn(f'program="{PROGRAM}"', line)
        return calls

    def test_install_over_a_refusing_firewall_then_again_and_uninstall(self):
        wine = self.wine
        # A refused rule is in the log and does not stop the installation.
        self.assertEqual(wine.install(netsh_status=1), 0)
        self.assertTrue(os.path.isfile(wine.path(PROGRAM_FILES + "/ZorvinkaTransfer.exe")))
        log = wine.install_log()
        failures = [line for line in log if "se nepodařilo přidat" in line]
        self.assertEqual(len(failures), 2, log)
        self.assertIn("UDP", failures[0])
        self.assertIn("TCP", failures[1])

        # Again over it: the old rule goes, one rule per protocol comes.
        os.remove(wine.netsh_log)
        self.assertEqual(wine.install(), 0)
        calls = self.firewall_calls()
        self.assertEqual(len(calls), 3, calls)
        self.assertIn("delete rule", calls[0])
        for call, protocol in zip(calls[1:], ("UDP", "TCP")):
            for part in ("add rule", "dir=in", "action=allow", f"protocol={protocol}",
                         "profile=private,domain", "enable=yes"):
                self.assertIn(part, call)
        self.assertEqual([line for line in wine.install_log() if "nepodařilo" in line], [])

        installed = sorted(os.listdir(wine.path(PROGRAM_FILES)))
        for name in ("ZorvinkaTransfer.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "libstdc++-6.dll",
                     "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "qt.conf", "platforms", "styles",
                     "translations", "licenses", "uninstall.exe", "install.log"):
            self.assertIn(name, installed)
        self.assertTrue(os.path.isfile(wine.path(PROGRAM_FILES + "/platforms/qwindows.dll")))
        licenses = os.listdir(wine.path(PROGRAM_FILES + "/licenses"))
        for name in ("Qt", "libsodium", "zlib", "ZorvinkaTransfer.txt"):
            self.assertIn(name, licenses)
        self.assertTrue(os.path.isfile(wine.path(SHORTCUT)))

        key = wine.registry(UNINSTALL_KEY)
        self.assertEqual(key.get("DisplayName"), "ZorvinkaTransfer")
        self.assertEqual(key.get("DisplayVersion"), ARGS.version)
        self.assertEqual(key.get("Publisher"), "ZorvinkaTransfer maintainers")
        self.assertEqual(key.get("UninstallString"), r'"C:\Program Files\ZorvinkaTransfer\uninstall.exe"')
        self.assertEqual(key.get("QuietUninstallString"),
                         r'"C:\Program Files\ZorvinkaTransfer\uninstall.exe" /S')
        size_kib = int(key.get("EstimatedSize", "0"), 16)
        self.assertGreater(size_kib, 10_000)
        self.assertLess(size_kib, 100_000)

        # While the program runs its files cannot go: a silent run stops
        # and leaves everything in place.
        self.start_window()
        self.assertNotEqual(wine.uninstall(in_place=True), 0)
        self.assertTrue(os.path.isfile(wine.path(PROGRAM_FILES + "/ZorvinkaTransfer.exe")))
        self.assertEqual(wine.registry(UNINSTALL_KEY).get("DisplayName"), "ZorvinkaTransfer")
        self.assertNotEqual(wine.install(settle=False), 0)
        self.assertEqual(self.close_window(), 0)
        wine.wait_idle()

        # The user's own files stay.
        received = os.path.join(wine.downloads, "přijato.zip")
        with open(received, "wb") as f:
            f.write(b"user data")
        archive_folder = os.path.join(wine.temp, "_LED")
        os.makedirs(archive_folder, exist_ok=True)
        with open(os.path.join(archive_folder, "zorvinkaproject.zip"), "wb") as f:
            f.write(b"last archive")

        os.remove(wine.netsh_log)
        self.assertEqual(wine.uninstall(), 0)
        self.assertFalse(os.path.exists(wine.path(PROGRAM_FILES)))
        self.assertFalse(os.path.exists(wine.path(SHORTCUT)))
        self.assertEqual(wine.registry(UNINSTALL_KEY), {})
        calls = self.firewall_calls()
        self.assertEqual(len(calls), 1, calls)
        self.assertIn("delete rule", calls[0])
        self.assertTrue(os.path.isfile(received))
        self.assertTrue(os.path.isfile(os.path.join(archive_folder, "zorvinkaproject.zip")))


class InstalledWindow(WineTest):
    PIN = "5821"

    def setUp(self):
        super().setUp()
        self.assertEqual(self.wine.install(), 0)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            p.kill()
        super().tearDown()

    # --- the window through the X server ---------------------------------

    def click(self, where):
        x, y = where
        self.xdo("mousemove", str(self.origin[0] + x), str(self.origin[1] + y), "click", "1")

    def log_lines(self):
        """The log as the window shows it, copied out through the clipboard."""
        self.click(LOG)
        self.xdo("key", "ctrl+a", "ctrl+c")
        text = until("the log on the clipboard",
                     lambda: self.screen.run("xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING",
                                             check=False).stdout, timeout=10)
        return text.replace("\r\n", "\n").split("\n")

    def log_becomes(self, expected, timeout=WAIT):
        last = []

        def same():
            last[:] = self.log_lines()
            return last == expected
        try:
            until(f"the log {expected}", same, timeout=timeout, every=1.0)
        except AssertionError:
            self.fail(f"the log is {last}, expected {expected}")

    def windows_summary(self):
        lines = []
        for w in self.xdo("search", "--onlyvisible", "--name", "", check=False).split():
            lines.append(f"{w} {self.xdo('getwindowname', w, check=False)!r} "
                         f"{self.xdo('getwindowgeometry', '--shell', w, check=False).split()}")
        return "\n".join(lines)

    def other_window(self):
        """A visible window other than the main one and the screen's root:
        the file dialog (wine gives it no X name)."""
        for w in self.xdo("search", "--onlyvisible", "--name", "", check=False).split():
            if w == self.main:
                continue
            geometry = self.xdo("getwindowgeometry", "--shell", w, check=False)
            size = dict(line.split("=") for line in geometry.splitlines() if "=" in line)
            width, height = int(size.get("WIDTH", 0)), int(size.get("HEIGHT", 0))
            if 300 < width < 1280 and 200 < height < 1024:
                return w
        return None

    # --- the project and the partner --------------------------------------
    def project(self):
        root = os.path.join(self.work, "projekt")
        files = {
            "Demo.opx": b"<projekt/>",
            "data/2024/vrstva.xml": b"<vrstva>" + os.urandom(20000).hex().encode() + b"</vrstva>",
            "data/žluťoučký kůň.txt": "příliš žluťoučký kůň úpěl ďábelské ódy".encode(),
            "prázdný.bin": b"",
            ".skryté/nastavení.ini": b"[x]\ny=1\n",
            "mapa.bin": os.urandom(300_000),
        }
        for name, content in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        return root

    def test_pairs_uploads_and_takes_what_comes_back(self):
        try:
            self.pair_upload_and_receive()
        except AssertionError:
            # The screen as it was, and the text of a box the window may show
            # (Ctrl+C copies a message box's text).
            shot = os.path.abspath("InstalledWindow-failure.xwd")
            self.screen.shot(shot)
            print(f"the screen at the failure: {shot}", file=sys.stderr)
            self.xdo("key", "ctrl+c", check=False)
            time.sleep(1)
            box = self.screen.run("xclip", "-o", "-selection", "clipboard", check=False).stdout
            print(f"on the clipboard: {box!r}", file=sys.stderr)
            raise

    def pair_upload_and_receive(self):
        wine = self.wine
        project = self.project()
        answer_text = "Zorvinka: projekt je nainstalován, příliš žluťoučký kůň"
        answer_file = os.path.join(self.work, "zpráva.txt")
        with open(answer_file, "wb") as f:
            f.write("Dobrý den, čtěte mě.".encode())
        inbox = os.path.join(self.work, "inbox")
        os.makedirs(inbox)
        peer = PeerProcess(ARGS.linux_peer, "listen", "--pin", self.PIN, "--inbox", inbox,
                           "--answer-after", "5", "--timeout", "240",
                           "--send-text", "@TEXT", answer_text, "--send-file", "zpráva.txt", answer_file)
        self.procs.append(peer)
        peer.wait_for("ready")

        self.main = self.start_window()
        self.assertEqual(self.xdo("getwindowname", self.main), TITLE)
        geometry = dict(line.split("=") for line in self.xdo("getwindowgeometry", "--shell", self.main).splitlines())
        self.origin = (int(geometry["X"]), int(geometry["Y"]))
        self.assertEqual((int(geometry["WIDTH"]), int(geometry["HEIGHT"])), (688, 431))
        self.log_becomes(["... Nepřipojeno ..."])

        # The PIN typed over the default one, then "Připojit".
        self.click(PIN_BOX)
        self.xdo("key", "ctrl+a")
        self.xdo("type", self.PIN)
        self.click(CONNECT)
        peer.wait_for("connected", timeout=WAIT)
        self.log_becomes(["Zorvinka ... připojen"])

        # The upload: the project file typed into the file dialog.
        self.click(UPLOAD)
        try:
            until("the file dialog", self.other_window, timeout=20)
        except AssertionError:
            self.fail("no file dialog; windows:\n" + self.windows_summary())
        project_file = windows_path(os.path.join(project, "Demo.opx"))
        self.xdo("type", "--delay", "20", project_file)
        self.xdo("key", "Return")
        installed = peer.wait_for("installed", timeout=WAIT)[0]["path"]
        self.assertEqual(file_tree(installed), file_tree(project))
        self.assertEqual([(e["kind"], e["hint"], e.get("text")) for e in peer.of("resource")],
                         [("text", "@PROJECT", "@START"), ("text", "@TEXT", " - Demo"),
                          ("text", "@TEXT", " - komprimace souborů ..."),
                          ("text", "@TEXT", " - posíláme projekt do Zorvinky"), ("stream", "Demo", None)])

        # What the peer sends back once it has installed the project.
        sent = peer.wait_for("sent", count=2, timeout=WAIT)
        self.assertEqual([e["ok"] for e in sent], [True, True], sent)
        self.log_becomes(["   Projekt do Zorvinky", "   ", " - Výběr projektu pro přenos", " - Demo", "        v ",
                          " - " + windows_path(project), " - komprimace souborů ...",
                          " - posíláme projekt do Zorvinky", " - OK, počkejte na konec instalace v Zorvince",
                          answer_text])
        if ARGS.screenshot:
            time.sleep(1)  # not a double click with the last one
            self.click(LOG)  # ends the selection the copying left
            time.sleep(1)
            self.screen.shot(ARGS.screenshot, self.main)
        stored = os.path.join(wine.downloads, "zpráva.txt")
        until("the received file in Downloads", lambda: os.path.isfile(stored))
        self.assertEqual(sha256_of(stored), sha256_of(answer_file))
        self.assertEqual([n for n in os.listdir(wine.downloads)], ["zpráva.txt"], "no temporary file is left")
        self.assertTrue(os.path.isfile(os.path.join(wine.temp, "_LED", "zorvinkaproject.zip")))

        # Closed as Windows closes a program: the window ends cleanly.
        self.assertEqual(self.close_window(), 0, self.window.stdout.read().decode("utf-8", "replace"))
        self.assertEqual(peer.stop(), 0, (peer.events, peer.stderr_lines))

        self.assertEqual(wine.uninstall(), 0)
        self.assertFalse(os.path.exists(wine.path(PROGRAM_FILES)))
        self.assertTrue(os.path.isfile(stored), "the user's Downloads stay")


def run_tests(tools, rest):
    """The exit status of this module's tests (rest: unittest's arguments);
    1 without one of the tools they need."""
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        print("missing: " + ", ".join(missing) + " (scripts/install-deps.sh --windows installs them)")
        return 1
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--fake-netsh", required=True)
    parser.add_argument("--linux-peer", required=True)
    # The window after the upload, for the README (an X window dump).
    parser.add_argument("--screenshot")
    parser.add_argument("rest", nargs="*")
    ARGS = parser.parse_args()
    if not os.path.isfile(ARGS.installer):
        print(f"skipped: no installer at {ARGS.installer} (make windows-installer)")
        return 77
    if not os.access(ARGS.linux_peer, os.X_OK):
        print(f"skipped: no Linux peer at {ARGS.linux_peer}")
        return 77
    return run_tests(("Xvfb", "xdotool", "xclip", "wineserver"), ARGS.rest)


if __name__ == "__main__":
    sys.exit(main())
