"""The installer as a release makes it, from the same build tree into
folders of the test's own (packaging/windows/Installer.cmake), under wine in
fresh prefixes.

Signing: with a throwaway CA and code-signing certificate (openssl), the
three programs, the uninstaller inside the installer, the installer, the
MSI and the programs inside it verify against that CA and not against
another; the password reaches
osslsigncode only through its file; a timestamp server is asked only when
one is named, and one that cannot be reached stops the build with its
reason and leaves no installer.

Upgrade: an older version that ships more files, then the current one over
it: what the current one no longer ships goes (and the folders that leaves
empty), nothing else does, one firewall rule per protocol; over an
installation that kept no list of its files nothing goes."""

import argparse
import os
import secrets
import shutil
import socket
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_installer  # noqa: E402
from test_installer import PROGRAM, PROGRAM_FILES, UNINSTALL_KEY, Wine, WineTest  # noqa: E402
from wineside import sha256_of  # noqa: E402

ARGS = None  # from the command line
PROGRAMS = ("ZorvinkaTransfer.exe", "zorvinka-peer.exe", "zorvinka-zip.exe")
OLD_VERSION = "0.0.1"
SIGN_VARIABLES = ("SIGN_CERT", "SIGN_PASSWORD_FILE", "SIGN_TIMESTAMP_URL")
INSTALLER_OWN = {"uninstall.exe", "install.log", "install-files.txt"}


class PackageTest(WineTest):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="packages-")
        cls.screen = test_installer.Screen()
        cls.wine = Wine(cls.work, cls.screen)


def make_installer(work, output, extra_env=None, path_prefix=None, **defines):
    """Installer.cmake's exit status and output; SIGN_* only as given."""
    env = {k: v for k, v in os.environ.items() if k not in SIGN_VARIABLES}
    env.update(extra_env or {})
    if path_prefix:
        env["PATH"] = path_prefix + os.pathsep + env["PATH"]
    command = [ARGS.cmake, f"-DSETTINGS={ARGS.settings}", f"-DWORK={work}", f"-DOUTPUT={output}"]
    command += [f"-D{k}={v}" for k, v in defines.items()]
    command += ["-P", ARGS.installer_script]
    r = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
    return r.returncode, r.stdout + r.stderr


def verify(path, ca):
    r = subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", ca], capture_output=True, text=True,
                       timeout=120)
    return r.returncode, r.stdout + r.stderr


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=120)


def make_ca(folder, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem",
            "-days", "2", "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    return os.path.join(folder, f"{name}.pem")


def make_signer(folder, ca_name, password_file):
    """A code-signing certificate from the CA, with its key in a PKCS#12
    file locked by the password in password_file."""
    with open(os.path.join(folder, "signer.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=ZorvinkaTransfer test signer", cwd=folder)
    openssl("x509", "-req", "-in", "signer.csr", "-CA", f"{ca_name}.pem", "-CAkey", f"{ca_name}.key",
            "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", "signer.ext", cwd=folder)
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-out", "signer.pfx",
            "-passout", f"file:{password_file}", cwd=folder)
    return os.path.join(folder, "signer.pfx")


def recording_osslsigncode(folder, log):
    """An osslsigncode first in PATH that writes each call's arguments, NUL
    between them, one call a line, to log, then runs the real one."""
    real = shutil.which("osslsigncode")
    script = os.path.join(folder, "osslsigncode")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\0" "$@" >> "{log}"\necho >> "{log}"\nexec "{real}" "$@"\n')
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    return folder


def recorded_calls(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [line.rstrip("\0").split("\0") for line in f.read().splitlines() if line]


def closed_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def installer_name(version):
    return f"ZorvinkaTransfer-{version}-setup.exe"


class Signing(PackageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.keys = os.path.join(cls.work, "keys")
        os.makedirs(cls.keys)
        cls.password = secrets.token_urlsafe(18)
        cls.password_file = os.path.join(cls.keys, "password.txt")
        with open(cls.password_file, "w") as f:
            f.write(cls.password)
        cls.ca = make_ca(cls.keys, "ca")
        cls.other_ca = make_ca(cls.keys, "other-ca")
        cls.cert = make_signer(cls.keys, "ca", cls.password_file)
        cls.sign_env = {"SIGN_CERT": cls.cert, "SIGN_PASSWORD_FILE": cls.password_file}
        cls.calls_log = os.path.join(cls.work, "osslsigncode-calls")
        wrapper = os.path.join(cls.work, "wrapper")
        os.makedirs(wrapper)
        cls.path_prefix = recording_osslsigncode(wrapper, cls.calls_log)

    def test_signed_installer_and_what_it_installs_verify_against_the_ca(self):
        work = os.path.join(self.work, "signed")
        setup = os.path.join(self.work, installer_name(ARGS.version))
        if os.path.exists(self.calls_log):
            os.remove(self.calls_log)
        status, output = make_installer(work, setup, self.sign_env, self.path_prefix)
        self.assertEqual(status, 0, output)
        self.assertNotIn(self.password, output)
        self.assertNotIn("not signed", output)
        for name in (*PROGRAMS, "uninstall.exe", installer_name(ARGS.version)):
            self.assertIn(f"Signed {name}\n", output)

        # Every call: SHA-256, the password by its file, no timestamp.
        calls = recorded_calls(self.calls_log)
        self.assertEqual(len(calls), len(PROGRAMS) + 2, calls)
        for call in calls:
            self.assertNotIn(self.password, " ".join(call))
            self.assertEqual(call[call.index("-readpass") + 1], self.password_file)
            self.assertEqual(call[call.index("-pkcs12") + 1], self.cert)
            self.assertEqual(call[call.index("-h") + 1], "sha256")
            self.assertNotIn("-ts", call)
            self.assertNotIn("-pass", call)
        self.assertFalse(os.path.exists(os.path.join(work, installer_name(ARGS.version))), "moved when done")

        staged = [os.path.join(work, "stage", name) for name in PROGRAMS]
        for path in [*staged, setup]:
            status, report = verify(path, self.ca)
            self.assertEqual(status, 0, f"{path}: {report}")
            self.assertIn("Message digest algorithm  : SHA256", report)
        status, report = verify(setup, self.other_ca)
        self.assertNotEqual(status, 0, report)

        # The uninstaller was signed before it went in: as installed.
        self.assertEqual(self.wine.install(installer=setup), 0)
        installed = self.wine.path(PROGRAM_FILES)
        for name in (*PROGRAMS, "uninstall.exe"):
            path = os.path.join(installed, name)
            status, report = verify(path, self.ca)
            self.assertEqual(status, 0, f"{path}: {report}")
        for name in PROGRAMS:
            self.assertEqual(sha256_of(os.path.join(installed, name)), sha256_of(os.path.join(work, "stage", name)))
        status, report = verify(os.path.join(installed, "uninstall.exe"), self.other_ca)
        self.assertNotEqual(status, 0, report)
        self.assertEqual(self.wine.uninstall(), 0)
        self.assertFalse(os.path.exists(installed))

    def test_signed_msi_and_the_programs_in_it_verify_against_the_ca(self):
        # The steps of make windows-msi: the staged programs, then the package.
        work = os.path.join(self.work, "msi")
        stage = os.path.join(work, "stage")
        shutil.copytree(ARGS.stage, stage)
        env = {k: v for k, v in os.environ.items() if k not in SIGN_VARIABLES}
        env.update(self.sign_env)
        msi = os.path.join(work, f"ZorvinkaTransfer-{ARGS.version}.msi")
        sign_script = os.path.join(os.path.dirname(ARGS.installer_script), "Sign.cmake")
        steps = [[ARGS.cmake, "-DFILES=" + ";".join(os.path.join(stage, name) for name in PROGRAMS),
                  f"-DINSIDE={os.path.basename(msi)}", "-P", sign_script],
                 [ARGS.cmake, f"-DWIXL={ARGS.wixl}", f"-DWXS={ARGS.wxs}", f"-DSTAGE={stage}",
                  f"-DVERSION={ARGS.version}", f"-DICON={ARGS.icon}", f"-DWORK={work}", f"-DOUTPUT={msi}",
                  "-P", ARGS.msi_script]]
        output = ""
        for step in steps:
            r = subprocess.run(step, env=env, capture_output=True, text=True, timeout=300)
            output += r.stdout + r.stderr
            self.assertEqual(r.returncode, 0, output)
        self.assertNotIn(self.password, output)
        self.assertIn(f"Signed {os.path.basename(msi)}\n", output)
        self.assertFalse(os.path.exists(msi + ".part"))

        status, report = verify(msi, self.ca)
        self.assertEqual(status, 0, report)
        self.assertRegex(report, r"Message digest algorithm +: SHA256")
        status, report = verify(msi, self.other_ca)
        self.assertNotEqual(status, 0, report)

        # What the MSI would install is what was signed.
        extracted = os.path.join(work, "extracted")
        subprocess.run(["msiextract", "-C", extracted, msi], check=True, capture_output=True, timeout=120)
        found = {name: os.path.join(dirpath, name) for dirpath, _, names in os.walk(extracted) for name in names
                 if name in PROGRAMS}
        self.assertEqual(sorted(found), sorted(PROGRAMS))
        for name, path in found.items():
            status, report = verify(path, self.ca)
            self.assertEqual(status, 0, f"{path}: {report}")

    def test_unreachable_timestamp_server_stops_the_build_and_leaves_no_installer(self):
        work = os.path.join(self.work, "timestamped")
        setup = os.path.join(self.work, "timestamped", installer_name(ARGS.version))
        url = f"http://127.0.0.1:{closed_loopback_port()}/"
        status, output = make_installer(work, setup, dict(self.sign_env, SIGN_TIMESTAMP_URL=url), self.path_prefix)
        self.assertNotEqual(status, 0, output)
        failure = [line for line in output.splitlines() if "failed:" in line]
        self.assertEqual(len(failure), 1, output)
        self.assertIn("Signing ", failure[0])
        self.assertIn(url, failure[0])
        self.assertNotIn(self.password, output)
        self.assertFalse(os.path.exists(setup))
        stage = os.path.join(work, "stage")
        self.assertEqual([n for n in os.listdir(stage) if n.endswith(".signing")], [], "no half-signed file")
        ts = [call[call.index("-ts") + 1] for call in recorded_calls(self.calls_log) if "-ts" in call]
        self.assertEqual(ts[-1:], [url])

    def test_missing_password_file_is_one_clear_line(self):
        work = os.path.join(self.work, "nopassword")
        setup = os.path.join(work, installer_name(ARGS.version))
        missing = os.path.join(self.keys, "no-such-file")
        status, output = make_installer(work, setup, dict(self.sign_env, SIGN_PASSWORD_FILE=missing))
        self.assertNotEqual(status, 0, output)
        self.assertIn(f"Cannot sign: SIGN_PASSWORD_FILE {missing} does not exist", output)
        self.assertFalse(os.path.exists(setup))


class Upgrade(PackageTest):
    # Files the older version ships and the current one does not: one in a
    # folder of its own, which goes with it, one in a folder both ship.
    OLD_ONLY = ("staré poznámky.txt", "docs\\guide.txt", "translations\\qtbase_de.qm")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        extra = os.path.join(cls.work, "extra")
        for name in cls.OLD_ONLY:
            path = os.path.join(extra, *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(name)
        cls.old = os.path.join(cls.work, installer_name(OLD_VERSION))
        cls.old_status, cls.old_output = make_installer(os.path.join(cls.work, "old"), cls.old, VERSION=OLD_VERSION,
                                                        EXTRA=extra)

    def installed_files(self):
        root = self.wine.path(PROGRAM_FILES)
        return {os.path.relpath(os.path.join(folder, name), root).replace("/", "\\")
                for folder, _, names in os.walk(root) for name in names}

    def installed_list(self):
        with open(self.wine.path(PROGRAM_FILES + "/install-files.txt"), "rb") as f:
            return f.read().decode("utf-16-le").splitlines()

    def firewall_rules(self):
        """The rules the recorded netsh calls leave, as their protocols."""
        rules = []
        for call in self.wine.netsh_calls():
            self.assertIn('name="ZorvinkaTransfer"', call)
            self.assertIn(f'program="{PROGRAM}"', call)
            if "delete rule" in call:
                rules = []
            else:
                self.assertIn("add rule", call)
                rules.append(call.split("protocol=")[1].split()[0])
        return sorted(rules)

    def test_unsigned_build_says_so_once_and_carries_no_signature(self):
        self.assertEqual(self.old_status, 0, self.old_output)
        said = [line for line in self.old_output.splitlines() if "not signed" in line]
        self.assertEqual(said, [f"-- {installer_name(OLD_VERSION)} is not signed: no SIGN_CERT given"])
        stage = os.path.join(self.work, "old", "stage")
        for path in [self.old, *(os.path.join(stage, name) for name in PROGRAMS)]:
            r = subprocess.run(["osslsigncode", "extract-signature", "-in", path, "-out", path + ".sig"],
                               capture_output=True, text=True, timeout=60)
            self.assertNotEqual(r.returncode, 0, path)
            self.assertIn("No signature found", r.stdout + r.stderr, path)

    def test_newer_removes_what_it_no_longer_ships_and_nothing_else(self):
        self.assertEqual(self.old_status, 0, self.old_output)
        wine = self.wine
        root = wine.path(PROGRAM_FILES)
        self.assertEqual(wine.install(installer=self.old), 0)
        self.assertEqual(wine.registry(UNINSTALL_KEY).get("DisplayVersion"), OLD_VERSION)
        old_files = self.installed_files()
        for name in self.OLD_ONLY:
            self.assertIn(name, old_files)
        self.assertEqual(set(self.installed_list()), old_files - INSTALLER_OWN)

        # Names that would reach outside the folder stay where they are,
        # and so does a file the list does not name.
        outside = {"..\\outside.txt": os.path.join(root, "..", "outside.txt"),
                   "C:\\victim.txt": wine.path("drive_c/victim.txt"),
                   "\\victim.txt": wine.path("drive_c/victim.txt"),
                   "docs\\..\\..\\outside.txt": os.path.join(root, "..", "outside.txt"),
                   "docs/../../outside.txt": os.path.join(root, "..", "outside.txt")}
        for path in outside.values():
            with open(path, "w") as f:
                f.write("not the installer's")
        with open(os.path.join(root, "install-files.txt"), "ab") as f:
            f.write("".join(name + "\r\n" for name in outside).encode("utf-16-le"))
        own = os.path.join(root, "moje poznámky.txt")
        with open(own, "w") as f:
            f.write("the user's")

        self.assertEqual(wine.install(), 0)
        self.assertEqual(wine.registry(UNINSTALL_KEY).get("DisplayVersion"), ARGS.version)
        files = self.installed_files()
        for name in self.OLD_ONLY:
            self.assertNotIn(name, files)
        self.assertFalse(os.path.exists(os.path.join(root, "docs")), "its folder went with it")
        self.assertTrue(os.path.isdir(os.path.join(root, "translations")))
        current = {os.path.relpath(os.path.join(folder, name), ARGS.stage).replace("/", "\\")
                   for folder, _, names in os.walk(ARGS.stage) for name in names}
        self.assertEqual(files, current | INSTALLER_OWN | {"moje poznámky.txt"})
        for name in current:
            self.assertEqual(sha256_of(os.path.join(root, *name.split("\\"))),
                             sha256_of(os.path.join(ARGS.stage, *name.split("\\"))), name)
        self.assertEqual(set(self.installed_list()), current)
        for path in outside.values():
            self.assertTrue(os.path.isfile(path), path)
        log = wine.install_log()
        self.assertEqual(sorted(line.split(": ", 1)[1] for line in log if line.startswith("Odstraněno")),
                         sorted(self.OLD_ONLY), log)
        self.assertEqual(self.firewall_rules(), ["TCP", "UDP"])

        os.remove(own)
        self.assertEqual(wine.uninstall(), 0)
        self.assertFalse(os.path.exists(root))
        self.assertEqual(self.firewall_rules(), [])
        self.assertEqual(wine.registry(UNINSTALL_KEY), {})

        # An installation from before the list was kept: nothing goes but
        # what the current version replaces.
        self.assertEqual(wine.install(installer=self.old), 0)
        os.remove(os.path.join(root, "install-files.txt"))
        self.assertEqual(wine.install(), 0)
        files = self.installed_files()
        for name in self.OLD_ONLY:
            self.assertIn(name, files)
        self.assertEqual(self.firewall_rules(), ["TCP", "UDP"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--installer", required=True, help="the current build's setup.exe")
    parser.add_argument("--version", required=True)
    parser.add_argument("--stage", required=True, help="what the current setup.exe installs")
    parser.add_argument("--fake-netsh", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--installer-script", required=True)
    parser.add_argument("--msi-script", required=True)
    parser.add_argument("--wxs", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--wixl", required=True)
    parser.add_argument("rest", nargs="*")
    ARGS = parser.parse_args()
    test_installer.ARGS = ARGS
    if not os.path.isfile(ARGS.installer):
        print(f"skipped: no installer at {ARGS.installer} (make windows-installer)")
        return 77
    return test_installer.run_tests(("Xvfb", "wineserver", "osslsigncode", "openssl"), ARGS.rest)


if __name__ == "__main__":
    sys.exit(main())
