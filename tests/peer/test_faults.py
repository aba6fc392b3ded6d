"""Faults between two zorvinka-peer processes over loopback: a partner killed
in the middle of a transfer, and a receiver whose disk fills while it spools.
Every wait is for a JSON event or an exit, with a deadline."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_peer_e2e as e2e  # noqa: E402
from peerproc import PeerProcess  # noqa: E402

# Far more than can cross loopback before a test reacts to the first event
# of the transfer; sparse, so it costs the sender no disk.
HUGE = 1 << 30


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


if __name__ == "__main__":
    e2e.PEER = sys.argv.pop(1)
    unittest.main(verbosity=2)
