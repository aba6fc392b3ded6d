"""The MSI under wine, in a fresh wine prefix of each test class, with the
installer test's wine, screen and recording netsh: msiexec installs it
silently, also when netsh refuses, with exactly the staged files, its entry
in "Apps & features", a Start menu entry naming the program, whose window
starts, and the firewall rules; it removes all of that again. A newer MSI replaces an older
one that shipped a file more: one entry, the newer files, one rule."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import test_installer as installer
from test_installer import PROGRAM, PROGRAM_FILES, Screen, WineTest, file_tree

ARGS = None  # from the command line
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PROGRAMS = "Microsoft/Windows/Start Menu/Programs/ZorvinkaTransfer.lnk"
PUBLISHER = "ZorvinkaTransfer maintainers"
RULE_PARTS = ("advfirewall firewall", 'name="ZorvinkaTransfer"', f'program="{PROGRAM}"')
ADD_PARTS = ("add rule", "dir=in", "action=allow", "profile=private,domain", "enable=yes")


def shortcut_target(path):
    """The target and working folder of a shell link (.lnk): the local base
    path of its link information, and its working folder string."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x4c\0\0\0":
        raise AssertionError(f"{path} is not a shell link")
    flags = int.from_bytes(data[20:24], "little")
    at = 76
    if flags & 0x01:  # HasLinkTargetIDList
        at += 2 + int.from_bytes(data[at:at + 2], "little")
    target = None
    if flags & 0x02:  # HasLinkInfo
        base = at + int.from_bytes(data[at + 16:at + 20], "little")
        target = data[base:data.index(b"\0", base)].decode("cp1252")
        at += int.from_bytes(data[at:at + 4], "little")
    strings = {}
    unicode = flags & 0x80
    for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "working"), (0x20, "arguments")):
        if flags & bit:
            count = int.from_bytes(data[at:at + 2], "little")
            size = count * (2 if unicode else 1)
            # Wine counts the terminating zero too.
            text = data[at + 2:at + 2 + size].decode("utf-16-le" if unicode else "cp1252")
            strings[name] = text.rstrip("\0")
            at += 2 + size
    return target, strings.get("working")


def rules_after(calls, rules=()):
    """The protocols of the rules netsh holds after the calls, in the order
    they were added: a delete takes every rule of the name."""
    rules = list(rules)
    for call in calls:
        if "delete rule" in call:
            rules = []
        elif "add rule" in call:
            rules += [p for p in ("UDP", "TCP") if f"protocol={p}" in call]
    return rules


class MsiWine(installer.Wine):
    def msiexec(self, *args, netsh_status=0):
        """msiexec's exit status, silent. It returns once the installation
        has ended, its custom actions included, so nothing is waited for
        after it: the wine server of a prefix with a screen may outlive it
        by minutes under load. /qn writes nothing, and a pipe that a process
        it starts inherits would keep a reader waiting, so its output goes
        nowhere."""
        env = dict(self.env, ZT_FAKE_NETSH_EXIT=str(netsh_status))
        r = subprocess.run([ARGS.wine, "msiexec", *args, "/qn"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        return r.returncode

    def products(self):
        """The "Apps & features" entries named ZorvinkaTransfer: key -> values."""
        r = self.run("reg", "query", UNINSTALL, "/s")
        entries, key = {}, None
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            if line.startswith("HKEY_"):
                key = line.strip()
                entries[key] = {}
                continue
            parts = line.strip().split(None, 2)
            if key and len(parts) >= 2 and parts[1].startswith("REG_"):
                entries[key][parts[0]] = parts[2] if len(parts) == 3 else ""
        return {k: v for k, v in entries.items() if v.get("DisplayName") == "ZorvinkaTransfer"}

    def shortcuts(self):
        """The Start menu entries: the all users' one, where Windows puts
        a per-machine shortcut, and the user's, where wine's msi puts it
        (its ProgramMenuFolder is the user's whatever ALLUSERS says)."""
        found = [self.path("drive_c/ProgramData/" + PROGRAMS)]
        found.append(os.path.join(os.path.dirname(self.downloads), "AppData/Roaming", PROGRAMS))
        return [p for p in found if os.path.isfile(p)]


class MsiTest(WineTest):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="msi-")
        cls.screen = Screen()
        cls.wine = MsiWine(cls.work, cls.screen)

    def firewall_calls(self):
        """The netsh calls since the last look, each for the program's rule."""
        calls = self.wine.netsh_calls()
        if os.path.exists(self.wine.netsh_log):
            os.remove(self.wine.netsh_log)
        for line in calls:
            for part in RULE_PARTS:
                self.assertIn(part, line)
        return calls

    def assert_installed(self, version):
        """Exactly the staged files, one entry of this version, one shortcut."""
        wine = self.wine
        self.assertEqual(file_tree(wine.path(PROGRAM_FILES)), file_tree(ARGS.stage))
        products = wine.products()
        self.assertEqual(len(products), 1, products)
        entry = next(iter(products.values()))
        self.assertEqual(entry.get("DisplayVersion"), version)
        self.assertEqual(entry.get("Publisher"), PUBLISHER)
        self.assertEqual(len(wine.shortcuts()), 1)
        return entry

    def assert_removed(self):
        wine = self.wine
        self.assertFalse(os.path.exists(wine.path(PROGRAM_FILES)))
        self.assertEqual(wine.products(), {})
        self.assertEqual(wine.shortcuts(), [])


class MsiInstallAndRemove(MsiTest):
    def test_install_over_a_refusing_firewall_then_again_and_uninstall(self):
        wine = self.wine
        # A refused rule does not stop the installation, nor its removal.
        self.assertEqual(wine.msiexec("/i", ARGS.msi, netsh_status=1), 0)
        self.assert_installed(ARGS.version)
        self.assertEqual(wine.msiexec("/x", ARGS.msi, netsh_status=1), 0)
        self.assert_removed()
        self.firewall_calls()

        self.assertEqual(wine.msiexec("/i", ARGS.msi), 0)
        entry = self.assert_installed(ARGS.version)
        code = next(iter(wine.products())).rsplit("\\", 1)[1]
        self.assertEqual(entry.get("UninstallString"), f"MsiExec.exe /X{code}")
        self.assertEqual(entry.get("InstallLocation"), PROGRAM.rsplit("\\", 1)[0] + "\\")
        self.assertEqual((entry.get("NoModify"), entry.get("NoRepair")), ("0x1", "0x1"))
        # A rule of the name left from before goes, one per protocol comes.
        calls = self.firewall_calls()
        self.assertEqual(len(calls), 3, calls)
        self.assertIn("delete rule", calls[0])
        for call, protocol in zip(calls[1:], ("UDP", "TCP")):
            for part in ADD_PARTS + (f"protocol={protocol}",):
                self.assertIn(part, call)
        rules = rules_after(calls, ["UDP"])
        self.assertEqual(rules, ["UDP", "TCP"])

        # The Start menu entry names the program, which starts and ends
        # cleanly on a close.
        folder = PROGRAM.rsplit("\\", 1)[0]
        self.assertEqual(shortcut_target(wine.shortcuts()[0]), (PROGRAM, folder + "\\"))
        self.start_window()
        self.assertEqual(self.close_window(), 0)

        self.assertEqual(wine.msiexec("/x", ARGS.msi), 0)
        self.assert_removed()
        calls = self.firewall_calls()
        self.assertEqual(len(calls), 1, calls)
        self.assertEqual(rules_after(calls, rules), [])


class MsiUpgrade(MsiTest):
    def older_msi(self):
        """An MSI of a lower version whose tree has a file and a folder more
        and another qt.conf, made by Msi.cmake as make windows-msi does."""
        version = "0.1.0"
        self.assertLess(tuple(map(int, version.split("."))), tuple(map(int, ARGS.version.split("."))))
        work = os.path.join(self.work, "older")
        stage = os.path.join(work, "stage")
        shutil.copytree(ARGS.stage, stage)
        os.makedirs(os.path.join(stage, "extras"))
        with open(os.path.join(stage, "extras", "legacy.txt"), "w") as f:
            f.write("shipped by the older version only\n")
        with open(os.path.join(stage, "qt.conf"), "a") as f:
            f.write("; older\n")
        msi = os.path.join(work, f"ZorvinkaTransfer-{version}.msi")
        subprocess.run([ARGS.cmake, f"-DWIXL={ARGS.wixl}", f"-DWXS={ARGS.wxs}", f"-DSTAGE={stage}",
                        f"-DVERSION={version}", f"-DICON={ARGS.icon}", f"-DWORK={work}", f"-DOUTPUT={msi}",
                        "-P", ARGS.msi_script], check=True, capture_output=True, timeout=120)
        return msi, version

    def test_a_newer_msi_replaces_the_older_one(self):
        wine = self.wine
        older, version = self.older_msi()
        self.assertEqual(wine.msiexec("/i", older), 0)
        self.assertTrue(os.path.isfile(wine.path(PROGRAM_FILES + "/extras/legacy.txt")))
        self.assertEqual([e.get("DisplayVersion") for e in wine.products().values()], [version])
        calls = self.firewall_calls()

        self.assertEqual(wine.msiexec("/i", ARGS.msi), 0)
        self.assert_installed(ARGS.version)
        self.assertFalse(os.path.exists(wine.path(PROGRAM_FILES + "/extras")))
        calls += self.firewall_calls()
        self.assertEqual(rules_after(calls), ["UDP", "TCP"])

        # The older one does not go back over the newer.
        self.assertNotEqual(wine.msiexec("/i", older), 0)
        self.assert_installed(ARGS.version)
        calls += self.firewall_calls()
        self.assertEqual(rules_after(calls), ["UDP", "TCP"])

        self.assertEqual(wine.msiexec("/x", ARGS.msi), 0)
        self.assert_removed()
        self.assertEqual(rules_after(calls + self.firewall_calls()), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--msi", required=True)
    parser.add_argument("--stage", required=True, help="the tree the MSI was made from")
    parser.add_argument("--version", required=True)
    parser.add_argument("--fake-netsh", required=True)
    # What makes an older MSI: cmake -P Msi.cmake with wixl.
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--msi-script", required=True)
    parser.add_argument("--wxs", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--wixl", required=True)
    parser.add_argument("rest", nargs="*")
    ARGS = parser.parse_args()
    installer.ARGS = ARGS
    if not os.path.isfile(ARGS.msi) or not os.path.isdir(ARGS.stage):
        print(f"skipped: no MSI at {ARGS.msi} or no tree at {ARGS.stage} (make windows-msi)")
        return 77
    return installer.run_tests(("Xvfb", "xdotool", "wineserver", ARGS.wixl), ARGS.rest)


if __name__ == "__main__":
    sys.exit(main())
