"""Faults between two zorvinka-peer processes over loopback: a partner killed
in the middle of a transfer or of storing it, a receiver whose disk fills
while it spools or stores, and archives that would fill it when unpacked.
Every wait is for a JSON event, an exit or a condition, with a deadline."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_peer_e2e as e2e  # noqa: E402
from peerproc import DEFAULT_WAIT, PeerProcess  # noqa: E402
from zipcraft import Entry, build  # noqa: E402

# Far more than can cross loopback before a test reacts to the first event
# of the transfer; sparse, so it costs the sender no disk.
HUGE = 1 << 30
# Long enough to store (hash, write, flush) that a test sees it in progress.
STORED = 128 << 20
MIB = 1 << 20


class FaultTest(e2e.PeerTest):
    def sparse(self, name, size):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.truncate(size)
        return path

    def spool_root(self, tmpdir):
        """Where a peer with this TMPDIR keeps its unnamed spool files."""
        return os.path.join(tmpdir, f"zorvinka-{os.geteuid()}")

    def listen_with_tmpdir(self, tmpdir, *args):
        os.environ["TMPDIR"] = tmpdir
        try:
            return self.listen(*args)
        finally:
            del os.environ["TMPDIR"]

    def assertNothingLeft(self, folder):
        leftovers = [os.path.join(d, f) for d, _, files in os.walk(folder) for f in files]
        self.assertEqual(leftovers, [])

    def in_a_small_file_system(self, size, folder, prepare, *peer_args, tmpdir=None):
        """A listener whose `folder` is a tmpfs of its own, mounted in a mount
        namespace only it sees. `prepare` runs there first; afterwards the
        folder's listing and the contents of its big.bin, if any, go to stderr."""
        script = (f'mount -t tmpfs -o size={size} zorvinka-small "$0" || exit 97\n'
                  f'{prepare}\n'
                  '"$@"\n'
                  'status=$?\n'
                  'echo "listing: $(ls -A "$0" | tr "\\n" " ")" >&2\n'
                  '[ -f "$0/big.bin" ] && echo "big.bin: $(cat "$0/big.bin")" >&2\n'
                  'exit $status\n')
        if tmpdir:
            os.environ["TMPDIR"] = tmpdir
        try:
            listener = PeerProcess("unshare", "-rm", "sh", "-c", script, folder, e2e.PEER, "listen",
                                   "--pin", "123", "--port", self.port, *peer_args)
        finally:
            os.environ.pop("TMPDIR", None)
        self.procs.append(listener)
        listener.wait_for("ready")
        return listener


class Killed(FaultTest):
    def test_receiver_killed_mid_transfer_fails_the_send(self):
        listener = self.listen("--inbox", self.folder("inbox"))
        sender = self.start("discover", "--send-file", "huge", self.sparse("huge", HUGE))
        listener.wait_for("connected")
        listener.kill()
        self.assertNotEqual(sender.wait_exit(), 0)
        sent = sender.of("sent")
        self.assertEqual([(e["hint"], e["ok"]) for e in sent], [("huge", False)])

    def test_sender_killed_mid_transfer_leaves_nothing_and_the_receiver_serves_on(self):
        inbox = self.folder("inbox")
        tmpdir = self.folder("tmp")
        listener = self.listen_with_tmpdir(tmpdir, "--inbox", inbox, "--exit-after", "1")
        sender = self.start("discover", "--send-file", "huge", self.sparse("huge", HUGE))
        listener.wait_for("connected")
        sender.proc.send_signal(signal.SIGKILL)
        sender.wait_exit()

        later = self.start("discover", "--send-text", "@TEXT", "po pádu")
        self.assertEqual(later.wait_exit(), 0, later.stderr_lines)
        self.assertEqual(listener.wait_exit(), 0, listener.stderr_lines)
        self.assertEqual([(e["kind"], e["hint"]) for e in listener.of("resource")], [("text", "@TEXT")])
        self.assertEqual(os.listdir(inbox), [])
        self.assertNothingLeft(tmpdir)

    def test_receiver_killed_while_storing_leaves_nothing_under_the_name(self):
        inbox = self.folder("inbox")
        tmpdir = self.folder("tmp")
        listener = self.listen_with_tmpdir(tmpdir, "--inbox", inbox)
        sender = self.start("discover", "--send-file", "big.bin", self.sparse("big", STORED))

        def storing():
            # The acknowledged stream is copied from the spool into the inbox;
            # the copy is open in the listener under the inbox.
            fds = f"/proc/{listener.proc.pid}/fd"
            for fd in os.listdir(fds):
                try:
                    if os.readlink(os.path.join(fds, fd)).startswith(inbox + "/"):
                        return True
                except FileNotFoundError:
                    pass
            return False

        deadline = time.monotonic() + DEFAULT_WAIT
        while not storing():
            self.assertLess(time.monotonic(), deadline, f"never seen storing: {listener.stderr_lines}")
            self.assertIsNone(listener.proc.poll(), listener.stderr_lines)
            time.sleep(0.001)
        listener.proc.send_signal(signal.SIGKILL)
        listener.wait_exit()
        self.assertEqual([(e["hint"], e["ok"]) for e in sender.wait_for("sent")], [("big.bin", True)])
        self.assertEqual(listener.of("resource"), [])  # killed before the copy was complete
        self.assertEqual(os.listdir(inbox), [])
        self.assertNothingLeft(tmpdir)


class DiskFull(FaultTest):
    def test_full_disk_while_spooling_refuses_the_resource(self):
        # The receiver's temporary folder is a small file system of its own,
        # mounted in a mount namespace that only the receiver sees.
        inbox = self.folder("inbox")
        small = self.folder("small")
        script = ('mount -t tmpfs -o size=8m zorvinka-small "$1" || exit 97\n'
                  'shift\n'
                  'TMPDIR="$0" "$@"\n'
                  'status=$?\n'
                  'echo "left: $(find "$0" -type f | wc -l)" >&2\n'
                  'exit $status\n')
        listener = PeerProcess("unshare", "-rm", "sh", "-c", script, small, small, e2e.PEER, "listen",
                               "--pin", "123", "--port", self.port, "--inbox", inbox, "--exit-after", "1")
        self.procs.append(listener)
        listener.wait_for("ready")

        big = self.file("big", os.urandom(24 << 20))  # over the spool threshold and the 8 MiB
        sender = self.start("discover", "--send-file", "big", big)
        self.assertNotEqual(sender.wait_exit(), 0)
        self.assertEqual([(e["hint"], e["ok"]) for e in sender.of("sent")], [("big", False)])

        later = self.start("discover", "--send-text", "@TEXT", "po zaplnění")
        self.assertEqual(later.wait_exit(), 0, later.stderr_lines)
        self.assertEqual(listener.wait_exit(), 0, listener.stderr_lines)
        self.assertEqual([(e["kind"], e["hint"]) for e in listener.of("resource")], [("text", "@TEXT")])
        self.assertEqual(os.listdir(inbox), [])
        self.assertIn("left: 0", listener.stderr_lines)

    def test_full_disk_while_storing_keeps_the_earlier_file(self):
        # Spooled on the real disk and acknowledged; storing into the 8 MiB
        # inbox then fails halfway.
        inbox = self.folder("inbox")
        listener = self.in_a_small_file_system(
            "8m", inbox, 'printf %s dřívější > "$0/big.bin"',
            "--inbox", inbox, "--exit-after", "2", tmpdir=self.folder("tmp"))
        big = self.file("big", os.urandom(24 << 20))
        sender = self.start("discover", "--send-file", "big.bin", big, "--send-text", "@TEXT", "po chybě")
        self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
        self.assertEqual(listener.wait_exit(), 0, listener.stderr_lines)
        self.assertEqual([(e["hint"], e.get("path", "")) for e in listener.of("resource")],
                         [("big.bin", None), ("@TEXT", "")])
        failures = [line for line in listener.stderr_lines if "cannot store" in line]
        self.assertEqual(len(failures), 1, listener.stderr_lines)
        self.assertIn("No space left on device", failures[0])
        self.assertIn("listing: big.bin ", listener.stderr_lines)
        self.assertIn("big.bin: dřívější", listener.stderr_lines)


class Archives(FaultTest):
    def test_bomb_is_refused_before_writing_and_the_listener_serves_on(self):
        inbox = self.folder("inbox")
        # 100 MB of zeros in about 100 KB: far over the ratio limit.
        bomb = self.file("bomba.zip", build([Entry("bomba.bin", bytes(100_000_000))]))
        listener = self.listen("--inbox", inbox, "--exit-after", "2")
        sender = self.start("discover", "--send-file", "bomba.zip", bomb)
        self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
        failed = listener.wait_for("install_failed")[0]
        self.assertIn("over the 200:1 limit", failed["reason"])
        self.assertEqual([line for line in listener.stderr_lines if "cannot install" in line],
                         [f"zorvinka-peer: cannot install {failed['path']}: {failed['reason']}"])

        later = self.start("discover", "--send-text", "@TEXT", "po bombě")
        self.assertEqual(later.wait_exit(), 0, later.stderr_lines)
        self.assertEqual(listener.wait_exit(), 0, listener.stderr_lines)
        self.assertEqual([(e["kind"], e["hint"]) for e in listener.of("resource")],
                         [("stream", "bomba.zip"), ("text", "@TEXT")])
        self.assertEqual(os.listdir(inbox), ["bomba.zip"])

    def test_archive_over_the_free_space_is_refused_before_writing(self):
        # 300 MiB keep 256 MiB in reserve: 40 MiB fit, 48 MiB do not.
        inbox = self.folder("inbox")
        listener = self.in_a_small_file_system("300m", inbox, ":", "--inbox", inbox, "--exit-after", "3")
        pad = os.urandom(512 * 1024)  # keeps the ratio far below the limit
        fits = self.file("fits.zip", build([Entry("nuly.bin", bytes(40 * MIB)), Entry("pad", pad, method=0)]))
        over = self.file("over.zip", build([Entry("nuly.bin", bytes(48 * MIB)), Entry("pad", pad, method=0)]))
        sender = self.start("discover", "--send-file", "over.zip", over, "--send-file", "fits.zip", fits,
                            "--send-text", "@TEXT", "po odmítnutí")
        self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
        self.assertEqual(listener.wait_exit(), 0, listener.stderr_lines)
        self.assertEqual([e["path"] for e in listener.of("installed")], [os.path.join(inbox, "fits.zip.unpacked")])
        failed = listener.of("install_failed")
        self.assertEqual([e["path"] for e in failed], [os.path.join(inbox, "over.zip.unpacked")])
        self.assertIn("not enough free space", failed[0]["reason"])
        self.assertIn(f"unpacks to {48 * MIB + len(pad)} bytes", failed[0]["reason"])
        self.assertEqual(listener.of("resource")[-1]["text"], "po odmítnutí")
        self.assertIn("listing: fits.zip fits.zip.unpacked over.zip ", listener.stderr_lines)


if __name__ == "__main__":
    e2e.PEER = sys.argv.pop(1)
    unittest.main(verbosity=2)
