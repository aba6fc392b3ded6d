"""Runs zorvinka-peer processes and waits for their JSON events with
deadlines, so tests never sleep for a fixed time."""

import json
import os
import socket
import subprocess
import threading
import time

# Generous: sanitizer builds are slow, and a discovery window alone is ~3 s.
DEFAULT_WAIT = 60.0 if os.environ.get("ZT_SANITIZER") else 30.0


def _sockets_on_port(port):
    """UDP sockets of this network namespace bound to port."""
    with open("/proc/net/udp") as table:
        next(table)
        return sum(1 for line in table if line.split()[1].endswith(f":{port:04X}"))


class DiscoveryPort:
    """A discovery port of one test, held until close(): the peers share it
    through address reuse, as managers do, and nobody else is handed it."""

    def __init__(self):
        for _ in range(100):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)  # never read
            s.bind(("0.0.0.0", 0))
            # Two holders may be handed one port; the later one sees the
            # earlier one and tries again.
            if _sockets_on_port(s.getsockname()[1]) == 1:
                self._socket = s
                self.port = s.getsockname()[1]
                return
            s.close()
        raise RuntimeError("no discovery port of its own for this test")

    def close(self):
        self._socket.close()


class PeerProcess:
    def __init__(self, binary, *args, env=None):
        self.args = [binary, *args]
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.events = []
        self.bad_lines = []
        self.stderr_lines = []
        self._cv = threading.Condition()
        self._done = False
        self._readers = [threading.Thread(target=self._read_stdout, daemon=True),
                         threading.Thread(target=self._read_stderr, daemon=True)]
        for r in self._readers:
            r.start()

    def _read_stdout(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8")  # invalid UTF-8 fails the test here
            try:
                event = json.loads(line)
            except ValueError:
                event = None
            with self._cv:
                if isinstance(event, dict) and "event" in event:
                    self.events.append(event)
                else:
                    self.bad_lines.append(line)
                self._cv.notify_all()
        with self._cv:
            self._done = True
            self._cv.notify_all()

    def _read_stderr(self):
        for raw in self.proc.stderr:
            with self._cv:
                self.stderr_lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def of(self, kind):
        with self._cv:
            return [e for e in self.events if e["event"] == kind]

    def wait_for(self, kind, count=1, timeout=DEFAULT_WAIT):
        """The first `count` events of a kind; fails when they do not come."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                found = [e for e in self.events if e["event"] == kind]
                if len(found) >= count:
                    return found[:count]
                left = deadline - time.monotonic()
                if self._done or left <= 0:
                    raise AssertionError(
                        f"{count} '{kind}' event(s) expected from {self.args[1]}, got {len(found)}; "
                        f"events: {self.events}; stderr: {self.stderr_lines}")
                self._cv.wait(left)

    def wait_exit(self, timeout=DEFAULT_WAIT):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"{self.args[1]} did not exit; events: {self.events}; "
                                 f"stderr: {self.stderr_lines}")
        for r in self._readers:
            r.join(timeout)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code

    def stop(self):
        """Asks for a clean exit (SIGTERM) and waits for it."""
        if self.proc.poll() is None:
            self.proc.terminate()
        return self.wait_exit()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for r in self._readers:
            r.join()
        for pipe in (self.proc.stdout, self.proc.stderr):
            if not pipe.closed:
                pipe.close()
