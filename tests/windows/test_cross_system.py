"""The Windows zorvinka-peer.exe (under wine) and the Linux zorvinka-peer
against each other over loopback: each side listens once and discovers once,
and 100 MB, texts and an answer cross in both directions; an archive written
by zorvinka-zip.exe is installed by the Linux peer. Every wait is for a JSON
event or an exit, with a deadline."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peer"))
from peerproc import DiscoveryPort, PeerProcess  # noqa: E402
from wineside import sha256_of, windows_path  # noqa: E402

ARGS = None  # from the command line
BIG = 100 * 1024 * 1024
# Wine starts slowly the first time; a transfer of 100 MB under it is slower too.
WAIT = 240.0


class Side:
    """How to start one system's peer and hand it paths."""

    def __init__(self, name, command, path):
        self.name = name
        self.command = command
        self.path = path


class CrossTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="cross-")
        self.discovery = DiscoveryPort()
        self.procs = []
        self.linux = Side("Linux", [ARGS.linux_peer], os.path.abspath)
        self.windows = Side("Windows", [ARGS.wine, ARGS.windows_peer], windows_path)

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.discovery.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        return path

    def random_file(self, name, size):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            left = size
            while left:
                n = min(left, 1 << 20)
                f.write(os.urandom(n))
                left -= n
        return path

    def start(self, side, mode, *args):
        p = PeerProcess(*side.command, mode, "--pin", "4711", "--port", str(self.discovery.port), *args)
        self.procs.append(p)
        return p

    def both_ways(self, listening, discovering):
        """listening answers what discovering sends with a text and 100 MB
        of its own."""
        there = self.folder("přijato")
        back = self.folder("odpovědi")
        forth_file = self.random_file("tam.bin", BIG)
        back_file = self.random_file("zpět.bin", BIG)
        listener = self.start(listening, "listen", "--inbox", listening.path(there), "--exit-after", "3",
                              "--timeout", str(int(WAIT)),
                              "--send-text", "@TEXT", "hotovo, příliš žluťoučký kůň",
                              "--send-file", "zpět.bin", listening.path(back_file))
        listener.wait_for("ready", timeout=WAIT)
        sender = self.start(discovering, "discover", "--inbox", discovering.path(back), "--exit-after", "2",
                            "--timeout", str(int(WAIT)),
                            "--send-text", "@PROJECT", "@START",
                            "--send-text", "Stav", "úsek 1 hotov",
                            "--send-file", "tam.bin", discovering.path(forth_file))
        self.assertEqual(sender.wait_exit(WAIT), 0, (sender.events, sender.stderr_lines))
        self.assertEqual(listener.wait_exit(WAIT), 0, (listener.events, listener.stderr_lines))
        for p in (listener, sender):
            self.assertEqual(p.bad_lines, [])
            self.assertEqual(len(p.of("paired")), 1, p.events)

        got = listener.of("resource")
        self.assertEqual([(e["kind"], e["hint"]) for e in got],
                         [("text", "@PROJECT"), ("text", "Stav"), ("stream", "tam.bin")])
        self.assertEqual(got[1]["text"], "úsek 1 hotov")
        self.assertEqual(got[2]["size"], BIG)
        self.assertEqual(sha256_of(os.path.join(there, "tam.bin")), sha256_of(forth_file))

        answer = sender.of("resource")
        self.assertEqual([(e["kind"], e["hint"]) for e in answer], [("text", "@TEXT"), ("stream", "zpět.bin")])
        self.assertEqual(answer[0]["text"], "hotovo, příliš žluťoučký kůň")
        self.assertEqual(sha256_of(os.path.join(back, "zpět.bin")), sha256_of(back_file))
        self.assertEqual([e["ok"] for e in listener.of("sent") + sender.of("sent")], [True] * 5)


class LinuxListens(CrossTest):
    def test_windows_discovers_and_both_send(self):
        self.both_ways(self.linux, self.windows)


class WindowsListens(CrossTest):
    def test_linux_discovers_and_both_send(self):
        self.both_ways(self.windows, self.linux)


class ArchiveFromWindows(CrossTest):
    def test_linux_installs_what_windows_packed(self):
        project = self.folder("Les.jaro")
        files = {"Les.jaro.opx": "Příliš žluťoučký kůň".encode() * 500,
                 "mapy/úsek 1.bin": os.urandom(300_000),
                 "mapy/prázdný": b"",
                 ".skryté/poznámka.txt": "ďábelské ódy".encode()}
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(project, name)), exist_ok=True)
            with open(os.path.join(project, name), "wb") as f:
                f.write(data)
        archive = os.path.join(self.work, "zorvinkaproject.zip")
        packed = subprocess.run([ARGS.wine, ARGS.windows_zip, windows_path(archive), windows_path(project)],
                                capture_output=True, timeout=WAIT)
        self.assertEqual(packed.returncode, 0, packed.stderr)

        inbox = self.folder("inbox")
        listener = self.start(self.linux, "listen", "--inbox", inbox, "--exit-after", "1",
                              "--timeout", str(int(WAIT)))
        listener.wait_for("ready", timeout=WAIT)
        sender = self.start(self.windows, "discover", "--timeout", str(int(WAIT)),
                            "--send-file", "Les.jaro", windows_path(archive))
        self.assertEqual(sender.wait_exit(WAIT), 0, (sender.events, sender.stderr_lines))
        self.assertEqual(listener.wait_exit(WAIT), 0, (listener.events, listener.stderr_lines))
        installed = listener.of("installed")
        self.assertEqual(installed, [{"event": "installed", "path": os.path.join(inbox, "Les.jaro.unpacked")}])
        for name, data in files.items():
            with open(os.path.join(inbox, "Les.jaro.unpacked", name), "rb") as f:
                self.assertEqual(f.read(), data, name)


class WindowsStops(CrossTest):
    def test_ctrl_c_ends_the_windows_peer_cleanly(self):
        """Wine hands SIGINT to the console control handler as Ctrl+C: the
        peer ends as on Linux, with 0, and its own empty inbox is gone."""
        listener = self.start(self.windows, "listen")
        inbox = listener.wait_for("ready", timeout=WAIT)[0]["inbox"]
        self.assertTrue(self.windows_folder_exists(inbox), inbox)
        listener.proc.send_signal(signal.SIGINT)
        self.assertEqual(listener.wait_exit(WAIT), 0, (listener.events, listener.stderr_lines))
        self.assertEqual(listener.bad_lines, [])
        self.assertFalse(self.windows_folder_exists(inbox), inbox)

    def windows_folder_exists(self, path):
        host = subprocess.run([ARGS.wine, "winepath.exe", "-u", path], capture_output=True, text=True,
                              timeout=WAIT, check=True)
        return os.path.isdir(host.stdout.strip())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--windows-peer", required=True)
    parser.add_argument("--windows-zip", required=True)
    parser.add_argument("--linux-peer", required=True)
    parser.add_argument("group")
    ARGS = parser.parse_args()
    if not os.access(ARGS.linux_peer, os.X_OK):
        print(f"skipped: no Linux peer at {ARGS.linux_peer} (build it first: make)")
        sys.exit(77)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[ARGS.group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
