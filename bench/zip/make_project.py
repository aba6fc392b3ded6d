#!/usr/bin/env python3
"""Writes a deterministic, realistic project folder for the archive benchmark.

    make_project.py [--tiny] FOLDER

Default: about 300 MB in about 5,000 files, nested up to depth 5: mostly small
text, XML and CSV, some semi-compressible binaries of 0.1-5 MiB, a few
incompressible files of 20-50 MiB, empty files, Czech names and dotfiles.
--tiny: 70,000 files of 10-200 bytes in 100 folders.

The same seed gives the same bytes; FOLDER.stamp records what was written, and
a folder whose stamp matches is left as it is.
"""
import os
import random
import shutil
import sys

VERSION = "zorvinka-bench-1"
CZECH = ["vrstva", "řeka", "silnice", "území", "budova", "mapa", "pozemek", "čára", "bod", "plocha",
         "měření", "obec", "katastr", "zeleň", "voda", "hranice", "průzkum", "ústí", "žleb", "šachta"]
EXT_TEXT = [".xml", ".csv", ".txt", ".json", ".opx", ".ini", ".gml"]


def corpus(rnd, size):
    """Text with the statistics of XML and CSV exports: tags, words, numbers."""
    parts = []
    n = 0
    while n < size:
        kind = rnd.random()
        if kind < 0.4:
            s = f'<feature id="{rnd.randrange(10**6)}" layer="{rnd.choice(CZECH)}">' \
                f'<pos x="{rnd.uniform(12, 19):.6f}" y="{rnd.uniform(48, 51):.6f}"/></feature>\n'
        elif kind < 0.8:
            s = ";".join(f"{rnd.uniform(-1000, 1000):.3f}" for _ in range(rnd.randrange(3, 9))) + "\n"
        else:
            s = " ".join(rnd.choice(CZECH) for _ in range(rnd.randrange(4, 14))) + ".\n"
        b = s.encode()
        parts.append(b)
        n += len(b)
    return b"".join(parts)


def semi_binary(rnd, size):
    """Half noise, half slowly varying records: compresses to about 60%."""
    out = bytearray()
    value = 0
    while len(out) < size:
        if rnd.random() < 0.45:
            out += rnd.randbytes(4096)
        else:
            for _ in range(512):
                value = (value + rnd.randrange(-3, 4)) & 0xFFFF
                out += value.to_bytes(2, "little") + b"\0\0\0\0\1\0"
    return bytes(out[:size])


def folders(rnd, count):
    names = ["data", "vrstvy", "export", ".config", "obrázky", "Měření 2024", "podklady", "tmp", "šablony",
             "katastr", "archiv", "zeleň"]
    result = [""]
    while len(result) < count:
        parent = rnd.choice(result)
        if parent.count("/") >= 3:  # folders 4 deep, so files at depth 5 at most
            continue
        result.append((parent + "/" if parent else "") + rnd.choice(names) + f"{len(result)}")
    return result


def write(root, rel, data):
    assert rel and not rel.startswith("/"), rel
    path = os.path.join(root, rel)
    assert not os.path.exists(path), path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_project(root):
    rnd = random.Random(20241215)
    text = corpus(rnd, 4 << 20)
    dirs = folders(rnd, 120)
    total = 0
    count = 0

    def place(name):
        folder = rnd.choice(dirs)
        return folder + "/" + name if folder else name

    for i in range(4700):
        size = min(int(rnd.lognormvariate(8.8, 1.1)), 400_000)
        at = rnd.randrange(len(text) - size)
        stem = rnd.choice(CZECH) if rnd.random() < 0.5 else f"file{i}"
        name = f"{stem}_{i}{rnd.choice(EXT_TEXT)}"
        if i % 40 == 0:
            name = "." + name
        data = f"<!-- {i} -->\n".encode() + text[at:at + size]
        write(root, place(name), data)
        total += len(data)
        count += 1
    for i in range(40):
        size = rnd.randrange(100 << 10, 5 << 20)
        write(root, place(f"snímek_{i}.bin"), semi_binary(rnd, size))
        total += size
        count += 1
    for i, mib in enumerate((20, 27, 35, 50)):
        write(root, place(f"ortofoto_{i}.jpg"), rnd.randbytes(mib << 20))
        total += mib << 20
        count += 1
    for i in range(50):
        write(root, place(f"prázdný_{i}.txt" if i % 2 else f".empty_{i}"), b"")
        count += 1
    write(root, "Projekt Žluťoučký.opx", b'<?xml version="1.0"?><project name="Zorvinka"/>\n')
    return count + 1, total


def make_tiny(root):
    rnd = random.Random(70000)
    for i in range(70_000):
        size = rnd.randrange(10, 201)
        write(root, f"d{i % 100:02d}/t{i}.txt", (f"{i};" * 60).encode()[:size])
    return 70_000, None


def main():
    args = sys.argv[1:]
    tiny = "--tiny" in args
    args = [a for a in args if a != "--tiny"]
    if len(args) != 1:
        sys.exit(__doc__)
    root = os.path.abspath(args[0])
    stamp = root + ".stamp"
    want = f"{VERSION} {'tiny' if tiny else 'project'}\n"
    if os.path.isdir(root) and os.path.exists(stamp) and open(stamp).read() == want:
        return
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    count, total = (make_tiny if tiny else make_project)(root)
    with open(stamp, "w") as f:
        f.write(want)
    print(f"wrote {count} files" + (f", {total / 1e6:.0f} MB" if total else "") + f" to {root}")


if __name__ == "__main__":
    main()
