#!/usr/bin/env python3
"""Flattens the CPace reference vectors into `section<TAB>name<TAB>hex` lines.

Sources: the JSON vector file (ristretto255 run and point cases) and the
base64 JSON blocks embedded in the draft (string helpers and the ristretto255
generator derivation). Usage: extract_cpace_vectors.py JSON DRAFT OUT
"""
import base64
import json
import re
import string
import sys


def is_hex(value):
    return isinstance(value, str) and len(value) % 2 == 0 and all(c in string.hexdigits for c in value)


def emit(lines, section, prefix, values):
    for key, value in values.items():
        name = f"{prefix}{key}"
        if isinstance(value, dict):
            emit(lines, section, name + "/", value)
        elif is_hex(value):
            lines.append(f"{section}\t{name}\t{value.lower()}")


def draft_blocks(text):
    for block in re.findall(r"~~~ test-vectors\n(.*?)~~~", text, re.S):
        payload = "".join(line.strip().lstrip("#") for line in block.splitlines() if line.strip())
        yield json.loads(base64.b64decode(payload))


def main():
    json_path, draft_path, out_path = sys.argv[1:4]
    with open(json_path, encoding="utf-8") as f:
        vectors = json.load(f)
    with open(draft_path, encoding="utf-8") as f:
        draft = f.read()

    lines = []
    for section in ("G_Coffee25519", "G_Coffee25519_points"):
        emit(lines, section, "", vectors[section])

    ristretto_dsi = b"CPaceRistretto255".hex().upper()
    found_generator = False
    for block in draft_blocks(draft):
        keys = " ".join(block)
        if any(k in keys for k in ("prepend_len(", "lv_cat(", "o_cat(", "transcript_ir(", "transcript_oc(")):
            emit(lines, "strings", "", block)
        elif block.get("DSI", "").upper() == ristretto_dsi:
            emit(lines, "ristretto255_generator", "", block)
            found_generator = True
    if not found_generator or not any(l.startswith("strings\t") for l in lines):
        sys.exit("expected vector blocks not found in the draft")

    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
