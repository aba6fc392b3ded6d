#!/usr/bin/env python3
"""Builds the Debian package from a build tree with CPack (which also runs
lintian on it) and checks it from the outside: its control fields and file
list, the programs run from an unpacked copy, the desktop entry and the
AppStream metainfo, the firewall profiles (their syntax, and that they open
exactly the ports of TetheringSettings), and that Depends names a package for
every shared library the programs need.

usage: test_package.py CPACK BUILD_DIR VERSION
"""
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile
from configparser import ConfigParser

TOOLS = {
    "dpkg-deb": "dpkg", "dpkg-shlibdeps": "dpkg-dev", "dpkg-parsechangelog": "dpkg-dev",
    "lintian": "lintian", "desktop-file-validate": "desktop-file-utils",
    "appstreamcli": "appstream", "readelf": "binutils", "ldd": "libc-bin",
}

APP_ID = "cz.zorvinka.ZorvinkaTransfer"
PROGRAMS = ["ZorvinkaTransfer", "zorvinka-peer", "zorvinka-zip"]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
DOC = "/usr/share/doc/zorvinka-transfer"
UFW_PROFILE = "/etc/ufw/applications.d/zorvinka-transfer"
FIREWALLD_SERVICE = "/usr/lib/firewalld/services/zorvinka-transfer.xml"
SETTINGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../platform/tether/TetheringSettings.h")
EXPECTED_FILES = sorted(
    [f"/usr/bin/{p}" for p in PROGRAMS]
    + [f"/usr/share/man/man1/{p}.1.gz" for p in PROGRAMS]
    + [f"/usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES]
    + [f"/usr/share/applications/{APP_ID}.desktop",
       f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
       f"{DOC}/copyright", f"{DOC}/changelog.gz", UFW_PROFILE, FIREWALLD_SERVICE])

failures = []
VERSION = None  # the project's, from the command line


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def build_package(cpack, build_dir, out_dir):
    result = run([cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out_dir])
    if result.returncode != 0:
        sys.exit(f"cpack failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    deb = os.path.join(out_dir, f"zorvinka-transfer_{VERSION}_{arch}.deb")
    if not os.path.isfile(deb):
        sys.exit(f"cpack made no {os.path.basename(deb)}; {out_dir} holds {sorted(os.listdir(out_dir))}")
    return deb, arch


def check_control(deb, arch):
    fields = {}
    for line in run(["dpkg-deb", "-f", deb]).stdout.splitlines():
        if line[:1] not in (" ", "") and ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    for key, want in [("Package", "zorvinka-transfer"), ("Version", VERSION), ("Architecture", arch)]:
        check(fields.get(key) == want, f"control {key}: {fields.get(key)!r}, expected {want!r}")
    return fields.get("Depends", "")


def check_file_list(deb):
    """Exactly the expected files, owned by root, with the usual modes."""
    files = []
    for line in run(["dpkg-deb", "-c", deb]).stdout.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        path = path[1:] if path.startswith(".") else path
        if mode.startswith("d"):
            check(mode == "drwxr-xr-x", f"{path}: directory mode {mode}")
        else:
            files.append(path)
            want = "-rwxr-xr-x" if path.startswith("/usr/bin/") else "-rw-r--r--"
            check(mode == want, f"{path}: mode {mode}, expected {want}")
        check(owner == "root/root", f"{path}: owner {owner}")
    files.sort()
    check(files == EXPECTED_FILES,
          "file list differs:\n  missing: %s\n  unexpected: %s" % (
              sorted(set(EXPECTED_FILES) - set(files)), sorted(set(files) - set(EXPECTED_FILES))))


def check_icons(root):
    for size in ICON_SIZES:
        path = f"{root}/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
        if not os.path.isfile(path):
            continue  # reported by the file list
        with open(path, "rb") as f:
            head = f.read(24)
        dims = struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None
        check(dims == (size, size), f"{path}: a PNG of {dims}, expected {size}x{size}")


def check_programs(root, scratch):
    for program in PROGRAMS:
        unresolved = [l.strip() for l in run(["ldd", f"{root}/usr/bin/{program}"]).stdout.splitlines()
                      if "not found" in l]
        check(not unresolved, f"{program}: libraries not found: {unresolved}")

    peer = run([f"{root}/usr/bin/zorvinka-peer", "--help"])
    check(peer.returncode == 0 and peer.stdout.startswith("usage: zorvinka-peer listen"),
          f"zorvinka-peer --help: status {peer.returncode}, output {peer.stdout[:200]!r}{peer.stderr[:200]!r}")

    folder = os.path.join(scratch, "projekt")
    contents = {"plan.opx": b"<project/>\n", "data/měření.csv": b"1;2;3\n" * 1000, "data/prázdný": b""}
    for name, data in contents.items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    archive = os.path.join(scratch, "projekt.zip")
    packed = run([f"{root}/usr/bin/zorvinka-zip", archive, folder])
    if check(packed.returncode == 0, f"zorvinka-zip: status {packed.returncode}: {packed.stderr}"):
        with zipfile.ZipFile(archive) as z:
            check(z.testzip() is None, "zorvinka-zip: an entry fails its CRC")
            got = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        check(got == contents, f"zorvinka-zip: archive holds {sorted(got)}, expected {sorted(contents)}")


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


def check_desktop_and_metainfo(root):
    desktop = f"{root}/usr/share/applications/{APP_ID}.desktop"
    metainfo = f"{root}/usr/share/metainfo/{APP_ID}.metainfo.xml"
    if os.path.isfile(desktop):
        result = run(["desktop-file-validate", desktop])
        check(result.returncode == 0 and not result.stdout.strip(),
              f"desktop-file-validate: {result.stdout}{result.stderr}")
        entry = desktop_entry(desktop)
        check(os.path.isfile(f"{root}/usr/bin/{entry.get('Exec', '').split(' ')[0]}"),
              f"desktop entry Exec={entry.get('Exec')} is not a program of the package")
        check(entry.get("Icon") == APP_ID, f"desktop entry Icon={entry.get('Icon')}, expected {APP_ID}")
        check({"Network", "Utility"} & set(entry.get("Categories", "").split(";")),
              f"desktop entry Categories={entry.get('Categories')}")
        check(re.search("[áčďéěíňóřšťúůýž]", entry.get("Comment", "")),
              f"desktop entry Comment is not Czech: {entry.get('Comment')!r}")
    if os.path.isfile(metainfo):
        result = run(["appstreamcli", "validate", "--no-net", "--no-color", metainfo])
        check(result.returncode == 0, f"appstreamcli validate: {result.stdout}{result.stderr}")
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        check(f">{APP_ID}.desktop</launchable>" in text, "metainfo: launchable is not the package's desktop entry")
        for tag in ["<screenshot ", '<content_rating type="oars-', '<p xml:lang="cs">']:
            check(tag in text, f"metainfo: no {tag}")
        for binary in re.findall(r"<binary>([^<]+)</binary>", text):
            check(os.path.isfile(f"{root}/usr/bin/{binary}"), f"metainfo: provides {binary}, not in the package")


def check_changelog(root):
    path = f"{root}{DOC}/changelog.gz"
    if not os.path.isfile(path):
        return
    plain = os.path.join(os.path.dirname(root), "changelog")
    with gzip.open(path) as src, open(plain, "wb") as dst:
        shutil.copyfileobj(src, dst)
    top = run(["dpkg-parsechangelog", "-l", plain, "-S", "Version"]).stdout.strip()
    check(top == VERSION, f"changelog: newest entry is {top!r}, the package is {VERSION} (add an entry)")


def libraries(binary):
    """NEEDED sonames of binary, each with the file the dynamic linker picks for it."""
    dynamic = run(["readelf", "-d", binary]).stdout
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", binary]).stdout, re.M))
    return {soname: resolved.get(soname)
            for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)}


def provider(path):
    """The Debian package that holds path, under either name of a merged /usr."""
    real = os.path.realpath(path)
    for candidate in dict.fromkeys([path, real, re.sub("^/usr/lib/", "/lib/", real),
                                    re.sub("^/lib/", "/usr/lib/", real)]):
        owner = run(["dpkg-query", "-S", candidate])
        if owner.returncode == 0:
            return owner.stdout.split(":")[0].strip()
    return None


def product_ports():
    """{protocol: (first, last)}: the span of the discovery port and the fixed
    ranges in TetheringSettings, per protocol."""
    with open(SETTINGS, encoding="utf-8") as f:
        text = f.read()
    def one(name):
        return int(re.search(rf"{name}\s*=\s*(\d+)", text).group(1))
    def span(name):
        m = re.search(rf"{name}\{{(\d+),\s*(\d+)\}}", text)
        return int(m.group(1)), int(m.group(2))
    discovery = one("kProductDiscoveryPort")
    reply, listen = span("kProductReplyPorts"), span("kProductListenPorts")
    return {"udp": (min(discovery, reply[0]), max(discovery, reply[1])), "tcp": listen}


def check_conffiles(deb, scratch):
    control = os.path.join(scratch, "control")
    subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
    path = os.path.join(control, "conffiles")
    listed = open(path).read().split() if os.path.isfile(path) else []
    check(listed == [UFW_PROFILE], f"conffiles: {listed}, expected [{UFW_PROFILE!r}]")


def check_firewall_profiles(root):
    """ufw reads its profiles with ConfigParser and wants title, description
    and ports as LIST/PROTO or LOW:HIGH/PROTO joined by '|'; firewalld's
    service is <service> with <short>, <description> and <port protocol port>."""
    want = product_ports()
    ufw = f"{root}{UFW_PROFILE}"
    if os.path.isfile(ufw):
        profile = ConfigParser(interpolation=None)
        try:
            profile.read(ufw, encoding="utf-8")
        except Exception as e:  # a syntax error is a failure, not a crash
            check(False, f"ufw profile: {e}")
            profile = ConfigParser()
        check(profile.sections() == ["ZorvinkaTransfer"], f"ufw profile: sections {profile.sections()}")
        app = profile["ZorvinkaTransfer"] if profile.has_section("ZorvinkaTransfer") else {}
        check(set(app.keys()) == {"title", "description", "ports"}, f"ufw profile: keys {sorted(app.keys())}")
        got = {}
        for part in app.get("ports", "").split("|"):
            m = re.fullmatch(r"(\d+):(\d+)/(udp|tcp)", part)
            if check(m, f"ufw profile: ports entry {part!r}"):
                got[m.group(3)] = (int(m.group(1)), int(m.group(2)))
        check(got == want, f"ufw profile: ports {got}, TetheringSettings uses {want}")
    firewalld = f"{root}{FIREWALLD_SERVICE}"
    if os.path.isfile(firewalld):
        try:
            service = ElementTree.parse(firewalld).getroot()
        except ElementTree.ParseError as e:
            check(False, f"firewalld service: {e}")
            return
        check(service.tag == "service", f"firewalld service: root <{service.tag}>")
        tags = [child.tag for child in service]
        check(tags[:2] == ["short", "description"] and set(tags[2:]) == {"port"},
              f"firewalld service: elements {tags}")
        got = {}
        for port in service.findall("port"):
            m = re.fullmatch(r"(\d+)-(\d+)", port.get("port", ""))
            if check(m and port.get("protocol") in ("udp", "tcp") and set(port.keys()) == {"port", "protocol"},
                     f"firewalld service: {ElementTree.tostring(port)!r}"):
                got[port.get("protocol")] = (int(m.group(1)), int(m.group(2)))
        check(got == want, f"firewalld service: ports {got}, TetheringSettings uses {want}")


def check_depends(root, depends):
    named = set()
    for clause in depends.split(","):
        for alternative in clause.split("|"):
            if alternative.strip():
                named.add(alternative.split()[0].split(":")[0])
    check(named, "control: no Depends")
    for program in PROGRAMS:
        for soname, path in libraries(f"{root}/usr/bin/{program}").items():
            package = provider(path) if path else None
            check(package in named, f"{program} needs {soname} from {package}, which Depends does not name"
                  f" (Depends: {depends})")


def main():
    global VERSION
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    cpack, build_dir, VERSION = sys.argv[1:]
    missing = sorted({pkg for tool, pkg in TOOLS.items() if not shutil.which(tool)})
    if missing:
        sys.exit("the package cannot be checked without " + ", ".join(missing)
                 + ": scripts/install-deps.sh installs them")

    with tempfile.TemporaryDirectory(prefix="zt-package-") as scratch:
        deb, arch = build_package(cpack, build_dir, os.path.join(scratch, "out"))
        depends = check_control(deb, arch)
        check_file_list(deb)
        check_conffiles(deb, scratch)
        root = os.path.join(scratch, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        check_icons(root)
        check_programs(root, scratch)
        check_desktop_and_metainfo(root)
        check_changelog(root)
        check_firewall_profiles(root)
        check_depends(root, depends)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
