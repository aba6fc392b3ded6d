"""What the Windows tests share: a Linux path as a Windows program under
wine sees it, and a file's digest."""

import hashlib
import os


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def windows_path(path):
    """A Linux path as the Windows programs see it: wine maps / to Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")
