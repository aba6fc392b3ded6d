"""zorvinka-peer end to end: a listening peer and a discovering peer in two
processes over loopback, each test on a discovery port of its own. Every wait
is for a JSON event or an exit, with a deadline."""

import hashlib
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peerproc import DiscoveryPort, PeerProcess  # noqa: E402

PEER = None  # set from the command line
SCRIPTED_PARTNER = None  # likewise: tests/peer/scripted_partner.cpp
MANAGER_TEXT = "RuvuRarodarerIredide"


def zip_bytes(files):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)
    return buffer.getvalue()


PROJECT = [("Les.jaro/Les.jaro.opx", "Příliš žluťoučký kůň".encode() * 100),
           ("Les.jaro/mapy/úsek 1.bin", os.urandom(70_000))]


class PeerTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="peer-e2e-")
        self.discovery = DiscoveryPort()
        self.port = str(self.discovery.port)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.discovery.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def file(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        return os.path.realpath(path)

    def start(self, mode, *args, pin="123", env=None):
        p = PeerProcess(PEER, mode, "--pin", pin, "--port", self.port, *args, env=env)
        self.procs.append(p)
        return p

    def listen(self, *args, pin="123", env=None):
        p = self.start("listen", *args, pin=pin, env=env)
        ready = p.wait_for("ready")[0]
        self.assertEqual(ready["port"], int(self.port))
        return p

    def assertClean(self, p):
        """Every line on stdout was one JSON object."""
        self.assertEqual(p.bad_lines, [])


class Pairing(PeerTest):
    def test_right_pin_pairs_and_sends_every_kind_in_order(self):
        inbox = self.folder("inbox")
        archive = self.file("Les.jaro.zip", zip_bytes(PROJECT))
        listener = self.listen("--inbox", inbox, "--exit-after", "6")
        sender = self.start(
            "discover", "--timeout", "40",
            "--send-text", "@PROJECT", "@START",
            "--send-text", "@TEXT", " - Les.jaro",
            "--send-text", "Stav", "řádek \"v uvozovkách\"\t\\ \x01",
            "--send-number", "Počet", "-42",
            "--send-bool", "Hotovo", "false",
            "--send-file", "Les.jaro", archive)

        self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
        self.assertEqual(listener.wait_exit(), 0, listener.stderr_lines)
        for p in (sender, listener):
            self.assertClean(p)

        ready = listener.of("ready")[0]
        self.assertEqual(ready["inbox"], inbox)
        for p in (sender, listener):
            paired = p.of("paired")
            self.assertEqual(len(paired), 1)
            self.assertEqual(paired[0]["text"], MANAGER_TEXT)
            self.assertTrue(paired[0]["manager"])
        self.assertNotEqual(sender.of("paired")[0]["manager"], listener.of("paired")[0]["manager"])
        self.assertEqual([e["profile"] for e in sender.of("connected")], ["Zorvinka"])
        self.assertEqual([e["profile"] for e in listener.of("connected")], ["DUZ"])

        with open(archive, "rb") as f:
            content = f.read()
        stored = os.path.join(inbox, "Les.jaro")
        self.assertEqual(
            [{k: v for k, v in e.items() if k != "event"} for e in listener.of("resource")],
            [{"kind": "text", "hint": "@PROJECT", "text": "@START"},
             {"kind": "text", "hint": "@TEXT", "text": " - Les.jaro"},
             {"kind": "text", "hint": "Stav", "text": "řádek \"v uvozovkách\"\t\\ \x01"},
             {"kind": "text", "hint": "Počet", "value": -42},
             {"kind": "text", "hint": "Hotovo", "value": False},
             {"kind": "stream", "hint": "Les.jaro", "size": len(content),
              "sha256": hashlib.sha256(content).hexdigest(), "path": stored}])
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), content)

        sent = sender.of("sent")
        self.assertEqual([(e["kind"], e["hint"], e["ok"]) for e in sent],
                         [("text", "@PROJECT", True), ("text", "@TEXT", True), ("text", "Stav", True),
                          ("text", "Počet", True), ("text", "Hotovo", True), ("stream", "Les.jaro", True)])
        self.assertEqual(sent[0]["bytes"], len("@START"))
        self.assertEqual(sent[5]["bytes"], len(content))
        self.assertTrue(all(isinstance(e["ms"], int) and e["ms"] >= 0 for e in sent))

        # The archive was installed beside it.
        installed = listener.of("installed")
        self.assertEqual(installed, [{"event": "installed", "path": stored + ".unpacked"}])
        for name, data in PROJECT:
            with open(os.path.join(stored + ".unpacked", name), "rb") as f:
                self.assertEqual(f.read(), data)

    def test_other_manager_text_on_both_sides_pairs(self):
        listener = self.listen("--manager-text", "Jiný text", "--profile", "Mobil", "--exit-after", "1")
        sender = self.start("discover", "--manager-text", "Jiný text", "--send-bool", "b", "true")
        self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
        self.assertEqual(listener.wait_exit(), 0)
        self.assertEqual(sender.of("paired")[0]["text"], "Jiný text")
        self.assertEqual(sender.of("connected")[0]["profile"], "Mobil")
        self.assertEqual(listener.of("resource")[0]["value"], True)


    def test_pairs_with_every_manager_with_the_text(self):
        first = self.listen("--profile", "A", "--send-text", "od", "A")
        second = self.listen("--profile", "B", "--send-text", "od", "B")
        other = self.listen("--profile", "C", "--manager-text", "Ruvurarodareriredide",
                            "--send-text", "od", "C")
        # Both matching partners write back, so both pairings are awaited.
        sender = self.start("discover", "--exit-after", "2", "--send-text", "@TEXT", "x")
        self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
        self.assertEqual(sorted(e["text"] for e in sender.of("resource")), ["A", "B"])
        self.assertEqual(len({e["manager"] for e in sender.of("paired")}), 2)
        self.assertIn(sender.of("connected")[0]["profile"], ["A", "B"])
        for p in (first, second, other):
            p.stop()
        self.assertEqual(len(first.of("paired")) + len(second.of("paired")), 2)
        self.assertEqual(other.of("paired"), [])

    def test_a_request_refused_while_our_run_with_it_pairs_is_no_failure(self):
        # The partner asks to pair with us while our run with it is under
        # way, as one does that pairs with us at the same moment: ours is
        # the run, its request is refused as a duplicate, and the pairing
        # succeeds. Nothing of it failed.
        partner = PeerProcess(SCRIPTED_PARTNER, self.port, "123")
        self.procs.append(partner)
        theirs = partner.wait_for("ready")[0]["manager"]
        sender = self.start("discover", "--timeout", "40", "--send-text", "@TEXT", "x")
        self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
        self.assertEqual(partner.wait_for("asked_back")[0]["answer"], "refused:busy")
        self.assertEqual([e["manager"] for e in sender.of("paired")], [theirs])
        self.assertEqual(sender.of("pair_failed"), [])
        self.assertEqual([e["ok"] for e in sender.of("sent")], [True])
        self.assertClean(sender)

    @unittest.skipUnless(os.environ.get("ZT_IN_NETNS") == "1",
                         "--lan broadcasts on every interface: only inside the test namespace")
    def test_lan_mode_pairs(self):
        listener = self.listen("--lan", "--exit-after", "1")
        sender = self.start("discover", "--lan", "--send-text", "@TEXT", "lan")
        self.assertEqual(sender.wait_exit(), 0, (sender.events, sender.stderr_lines, listener.events))
        self.assertEqual(listener.wait_exit(), 0)
        self.assertEqual(listener.of("resource")[0]["text"], "lan")

    @unittest.skipUnless(os.environ.get("ZT_IN_NETNS") == "1",
                         "--lan listens on every interface: only inside the test namespace")
    def test_a_listener_on_every_interface_says_where_it_can_be_reached(self):
        lan = self.listen("--lan")
        self.assertEqual(lan.wait_for("addresses")[0]["addresses"], ["127.0.0.1"])  # the namespace has lo only
        plain = self.listen()
        self.assertEqual(lan.stop(), 0)
        self.assertEqual(plain.stop(), 0)
        # One line, right after ready; none on loopback alone, where nothing else can reach it.
        self.assertEqual([e["event"] for e in lan.events], ["ready", "addresses"])
        self.assertEqual([e["event"] for e in plain.events], ["ready"])
        self.assertClean(lan)


    def test_typed_address_is_asked_directly(self):
        for address in ("127.0.0.1", "localhost"):
            with self.subTest(address=address):
                listener = self.listen("--exit-after", "1")
                sender = self.start("discover", "--address", address, "--verbose", "--send-text", "@TEXT", "x")
                self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
                self.assertEqual(listener.wait_exit(), 0)
                self.assertIn("zorvinka-peer: (debug) the searches ask 127.0.0.1 directly as well, "
                              "besides the broadcast", sender.stderr_lines)


class Refusals(PeerTest):
    def test_wrong_pin_is_reported_on_both_sides_and_ends_the_search(self):
        listener = self.listen("--exit-after", "1", pin="123")
        # The run ends as soon as the pairing failed, long before its timeout.
        sender = self.start("discover", "--timeout", "600", "--send-text", "@TEXT", "x", pin="124")
        self.assertEqual(sender.wait_exit(), 1)
        self.assertEqual(sender.wait_for("error")[0]["reason"], "pairing failed: the partner refused the PIN")
        self.assertEqual(sender.stderr_lines, ["zorvinka-peer: pairing failed: the partner refused the PIN"])
        theirs = listener.wait_for("pair_failed")[0]
        ours = sender.wait_for("pair_failed")[0]
        self.assertEqual((ours["reason"], theirs["reason"]), ("pin", "pin"))
        self.assertNotIn("retry_after_s", ours)
        self.assertEqual(listener.stop(), 0)
        # Asked once, not again at every search.
        self.assertEqual(len(listener.of("pair_failed")), 1)
        for p in (sender, listener):
            self.assertClean(p)
            self.assertEqual(p.of("paired"), [])
            self.assertEqual(p.of("connected"), [])
        self.assertEqual(listener.of("resource"), [])
        self.assertEqual(sender.of("sent"), [])

    def test_a_locked_partner_says_so_with_the_time_until_it_lifts(self):
        listener = self.listen("--failure-limit", "1", pin="123")
        first = self.start("discover", "--timeout", "600", pin="124")
        self.assertEqual(first.wait_exit(), 1)
        second = self.start("discover", "--timeout", "600", pin="123")
        self.assertEqual(second.wait_exit(), 1)
        failed = second.wait_for("pair_failed")[0]
        self.assertEqual(failed["reason"], "locked")
        self.assertTrue(0 < failed["retry_after_s"] <= 600, failed)
        self.assertIn("try again in", second.wait_for("error")[0]["reason"])
        theirs = listener.wait_for("pair_failed", count=2)[1]
        self.assertEqual(theirs["reason"], "locked")
        self.assertTrue(0 < theirs["retry_after_s"] <= 600, theirs)
        listener.stop()
        self.assertEqual(listener.of("paired"), [])

    def test_no_pin_reaches_any_line_even_when_verbose(self):
        pin = "735915"
        listener = self.listen("--verbose", "--exit-after", "1", pin=pin)
        wrong = self.start("discover", "--verbose", "--timeout", "600", pin="735916")
        self.assertEqual(wrong.wait_exit(), 1)
        right = self.start("discover", "--verbose", "--send-text", "@TEXT", "x", pin=pin)
        self.assertEqual(right.wait_exit(), 0)
        listener.wait_exit()
        self.assertTrue(listener.stderr_lines)  # verbose indeed
        for p in (listener, wrong, right):
            lines = p.stderr_lines + [str(e) for e in p.events] + p.bad_lines
            self.assertFalse([line for line in lines if pin in line])

    def test_only_the_exact_manager_text_is_paired(self):
        listener = self.listen("--manager-text", MANAGER_TEXT.lower())
        sender = self.start("discover", "--timeout", "5", "--send-text", "@TEXT", "x")
        self.assertNotEqual(sender.wait_exit(), 0)
        self.assertIn("no manager with the text", sender.wait_for("error")[0]["reason"])
        listener.stop()
        self.assertEqual(listener.of("paired"), [])

    def test_nobody_listening(self):
        sender = self.start("discover", "--timeout", "4")
        self.assertNotEqual(sender.wait_exit(), 0)
        self.assertEqual(len(sender.of("error")), 1)
        self.assertEqual(len(sender.stderr_lines), 1)


class Streams(PeerTest):
    # description, the name it is stored under (None: not stored)
    DESCRIPTIONS = [
        ("", None),
        (".", None),
        ("..", None),
        ("a/../..", None),
        ("sub/..", None),
        ("trailing/", None),
        ("sub/inner.txt", "inner.txt"),
        ("C:\\Users\\x\\okno.txt", "okno.txt"),
        ("@TEXT", "@TEXT"),
        ("prázdný", "prázdný"),
    ]

    def test_unsafe_descriptions_are_not_stored(self):
        inbox = self.folder("inbox")
        payload = self.file("payload.bin", b"payload")
        empty = self.file("empty.bin", b"")
        outside = os.listdir(self.work)
        args = []
        for description, _ in self.DESCRIPTIONS:
            args += ["--send-file", description, empty if description == "prázdný" else payload]
        listener = self.listen("--inbox", inbox, "--exit-after", str(len(self.DESCRIPTIONS)))
        sender = self.start("discover", *args)
        self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
        self.assertEqual(listener.wait_exit(), 0)

        received = listener.of("resource")
        self.assertEqual([e["hint"] for e in received], [d for d, _ in self.DESCRIPTIONS])
        for event, (description, name) in zip(received, self.DESCRIPTIONS):
            with self.subTest(description=description):
                self.assertEqual(event["path"], None if name is None else os.path.join(inbox, name))
        self.assertEqual(received[-1]["size"], 0)
        self.assertEqual(received[-1]["sha256"], hashlib.sha256(b"").hexdigest())
        self.assertEqual(sorted(os.listdir(inbox)), sorted(n for _, n in self.DESCRIPTIONS if n))
        self.assertEqual(sorted(os.listdir(self.work)), sorted(outside))
        self.assertEqual(listener.of("installed") + listener.of("install_failed"), [])

    def test_bad_archive_is_refused_and_leaves_nothing(self):
        inbox = self.folder("inbox")
        good = zip_bytes([("ok.txt", b"fine")])
        slip = zip_bytes([("../../escaped.txt", b"evil")])
        empty = zip_bytes([])
        files = [("good.zip", good), ("slip.zip", slip), ("empty.zip", empty),
                 ("cut.zip", good[:-10])]
        args = []
        for name, data in files:
            args += ["--send-file", name, self.file(name, data)]
        listener = self.listen("--inbox", inbox, "--exit-after", str(len(files)))
        sender = self.start("discover", *args)
        self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
        self.assertEqual(listener.wait_exit(), 0)

        self.assertEqual([e["path"] for e in listener.of("installed")],
                         [os.path.join(inbox, "good.zip.unpacked"), os.path.join(inbox, "empty.zip.unpacked")])
        failed = listener.of("install_failed")
        self.assertEqual([e["path"] for e in failed],
                         [os.path.join(inbox, "slip.zip.unpacked"), os.path.join(inbox, "cut.zip.unpacked")])
        self.assertTrue(all(e["reason"] for e in failed))
        self.assertEqual(os.listdir(os.path.join(inbox, "empty.zip.unpacked")), [])
        self.assertEqual(sorted(os.listdir(inbox)),
                         sorted(["good.zip", "slip.zip", "empty.zip", "cut.zip",
                                 "good.zip.unpacked", "empty.zip.unpacked"]))
        self.assertNotIn("escaped.txt", os.listdir(self.work))


class Lifetime(PeerTest):
    def test_exit_after_counts_resources(self):
        listener = self.listen("--exit-after", "2")
        sender = self.start("discover", "--timeout", "20", "--send-text", "a", "1", "--send-text", "b", "2",
                            "--send-text", "c", "3")
        self.assertEqual(listener.wait_exit(), 0)
        sender.wait_exit()
        self.assertEqual([e["hint"] for e in listener.of("resource")], ["a", "b"])

    def test_listen_writes_back_to_the_discovering_peer(self):
        inbox = self.folder("back")
        reply = self.file("odpověď.bin", os.urandom(100_000))
        listener = self.listen("--exit-after", "1",
                               "--send-text", "@TEXT", "hotovo",
                               "--send-number", "n", "7",
                               "--send-file", "složka/odpověď.bin", reply)
        sender = self.start("discover", "--inbox", inbox, "--exit-after", "3",
                            "--send-text", "@PROJECT", "@START")
        self.assertEqual(sender.wait_exit(), 0, (sender.events, sender.stderr_lines))
        self.assertEqual(listener.wait_exit(), 0, (listener.events, listener.stderr_lines))

        self.assertEqual([(e["hint"], e["ok"]) for e in listener.of("sent")],
                         [("@TEXT", True), ("n", True), ("složka/odpověď.bin", True)])
        back = sender.of("resource")
        self.assertEqual([e["hint"] for e in back], ["@TEXT", "n", "složka/odpověď.bin"])
        self.assertEqual(back[0]["text"], "hotovo")
        self.assertEqual(back[1]["value"], 7)
        with open(reply, "rb") as f:
            self.assertEqual(back[2]["sha256"], hashlib.sha256(f.read()).hexdigest())
        self.assertEqual(back[2]["path"], os.path.join(inbox, "odpověď.bin"))
        # The listener reports only who connected to it.
        self.assertEqual([e["profile"] for e in listener.of("connected")], ["DUZ"])
        self.assertEqual([e["profile"] for e in sender.of("connected")], ["Zorvinka"])

    def test_answer_after_waits_for_what_arrives(self):
        # As the mobile application answers an upload once it is installed.
        listener = self.listen("--exit-after", "2", "--answer-after", "2", "--send-text", "@TEXT", "nainstalováno")
        sender = self.start("discover", "--exit-after", "1", "--send-text", "a", "1", "--send-text", "b", "2")
        self.assertEqual(sender.wait_exit(), 0, (sender.events, sender.stderr_lines))
        self.assertEqual(listener.wait_exit(), 0, (listener.events, listener.stderr_lines))
        kinds = [e["event"] for e in listener.events]
        self.assertGreater(kinds.index("sent"), len(kinds) - 1 - kinds[::-1].index("resource"), kinds)
        self.assertEqual([(e["hint"], e["text"]) for e in sender.of("resource")], [("@TEXT", "nainstalováno")])

    def test_port_zero_picks_a_free_discovery_port(self):
        listener = PeerProcess(PEER, "listen", "--pin", "123", "--port", "0", "--exit-after", "1")
        self.procs.append(listener)
        port = listener.wait_for("ready")[0]["port"]
        self.assertGreater(port, 0)
        self.port = str(port)
        sender = self.start("discover", "--send-text", "@TEXT", "port")
        self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
        self.assertEqual(listener.wait_exit(), 0)

    def test_listen_timeout_before_the_count_is_an_error(self):
        listener = self.listen("--exit-after", "1", "--timeout", "1")
        self.assertEqual(listener.wait_exit(), 1)
        self.assertIn("0 of 1", listener.wait_for("error")[0]["reason"])
        self.assertClean(listener)

    def test_listen_ends_cleanly_on_sigterm(self):
        inbox = self.folder("inbox")
        listener = self.listen("--inbox", inbox)
        self.assertEqual(listener.stop(), 0)
        self.assertClean(listener)

    def test_an_inbox_of_its_own_is_removed_at_exit_while_empty(self):
        """Without --inbox a peer (either side) makes zorvinka-inbox-XXXXXX in
        the temporary folder; however it ends, the folder goes unless
        something was stored in it. A folder given by --inbox always stays."""
        given = self.folder("given")
        payload = self.file("mapa.bin", os.urandom(1000))
        text = ["--send-text", "@TEXT", "x"]
        cases = [
            # name, listener's arguments, the sender's sends, signal, exit status, inbox kept
            ("a text, then --exit-after", ["--exit-after", "1"], text, None, 0, False),
            ("a stored stream", ["--exit-after", "1"], ["--send-file", "mapa.bin", payload], None, 0, True),
            ("SIGTERM", [], None, signal.SIGTERM, 0, False),
            ("SIGINT", [], None, signal.SIGINT, 0, False),
            ("--timeout", ["--exit-after", "1", "--timeout", "1"], None, None, 1, False),
            ("--inbox", ["--inbox", given], None, signal.SIGTERM, 0, True),
        ]
        for i, (name, listen_args, sends, sig, status, kept) in enumerate(cases):
            with self.subTest(name):
                tmp = self.folder(f"tmp{i}")
                env = dict(os.environ, TMPDIR=tmp)
                listener = self.listen(*listen_args, env=env)
                inbox = listener.of("ready")[0]["inbox"]
                self.assertTrue(os.path.isdir(inbox))
                own = os.path.dirname(inbox) == tmp
                self.assertEqual(own, "--inbox" not in listen_args, inbox)
                if sends:
                    sender = self.start("discover", "--timeout", "20", *sends, env=env)
                    self.assertEqual(sender.wait_exit(), 0, sender.stderr_lines)
                if sig:
                    listener.proc.send_signal(sig)
                self.assertEqual(listener.wait_exit(), status, listener.stderr_lines)
                self.assertEqual(os.path.isdir(inbox), kept)
                made = [entry for entry in os.listdir(tmp) if entry.startswith("zorvinka-inbox-")]
                self.assertEqual(made, [os.path.basename(inbox)] if kept and own else [])
                if own and kept:
                    self.assertEqual(os.listdir(inbox), ["mapa.bin"])


class Usage(unittest.TestCase):
    BAD = [
        [],
        ["talk"],
        ["listen"],
        ["listen", "--pin"],
        ["listen", "--pin", "1", "--port", "70000"],
        ["listen", "--pin", "1", "--port", "-1"],
        ["listen", "--pin", "1", "--exit-after", "0"],
        ["listen", "--pin", "1", "--answer-after", "0"],
        ["listen", "--pin", "1", "--exit-after", "1", "--answer-after", "2"],
        ["discover", "--pin", "1", "--answer-after", "1"],
        ["listen", "--pin", "1", "--send-text", "only-description"],
        ["listen", "--pin", "1", "--send-bool", "d", "yes"],
        ["listen", "--pin", "1", "--send-number", "d", "1.5"],
        ["listen", "--pin", "1", "--send-number", "d", "99999999999999999999"],
        ["listen", "--pin", "1", "--send-file", "d", "/nonexistent/file"],
        ["discover", "--pin", "1", "--timeout", "0"],
        ["discover", "--pin", "1", "--timeout", "soon"],
        ["discover", "--pin", "1", "--bogus"],
        ["discover", "--pin", "1", "--address", "10.77.2.5"],
        ["discover", "--pin", "1", "--address", "tablet u okna"],
        ["listen", "--pin", "1", "--address", "127.0.0.1"],
    ]

    def test_bad_usage_gives_one_line_and_exit_2(self):
        for args in self.BAD:
            with self.subTest(args=args):
                r = subprocess.run([PEER, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)

    def test_help(self):
        r = subprocess.run([PEER, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0)
        self.assertIn("listen", r.stdout)
        self.assertIn("discover", r.stdout)


if __name__ == "__main__":
    PEER = sys.argv.pop(1)
    SCRIPTED_PARTNER = sys.argv.pop(1)
    unittest.main(verbosity=2)
