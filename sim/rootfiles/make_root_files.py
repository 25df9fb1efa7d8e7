#!/usr/bin/env python3
"""Lays down the files a terminal root holds besides its data files, the same for scripts/terminal
and the tests:
  - the fonts of sim/rootfiles/fonts.list (a Debian face standing in for each; the receipt font
    "./res/font/kibtahoma.ttf" of the working directory "/data" among them),
  - the UI toolkit's theme files ("/usr/share/ftk/theme/default/"),
  - with --resources, the screen resources of merchant/device/res/gen_resources.py under "/data/res/"
    (status-bar, button and menu icons, animations; with --sign POSSIGN the signed default pictures,
    for which the root's hub must run: possign works under TERMINAL_ROOT).
A file that is already there (a data set's own) is left as it is.

    sim/rootfiles/make_root_files.py ROOT [--workdir DIR] [--resources] [--sign POSSIGN]

--workdir DIR: the application's working directory, where the relative entries and the screen
resources go (default ROOT/data, "/data")."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
FONT_LIST = os.path.join(HERE, "fonts.list")
THEME = os.path.join(REPO, "sim", "ftk", "theme", "default")
THEME_AT = "/usr/share/ftk/theme/default"
GEN_RESOURCES = os.path.join(REPO, "merchant", "device", "res", "gen_resources.py")


def fonts():
    """(platform path, Debian file) of every font of the list."""
    out = []
    with open(FONT_LIST, encoding="utf-8") as f:
        for raw in f:
            words = raw.split("#", 1)[0].split()
            if words:
                out.append((words[0], words[1]))
    return out


def place(root, workdir, path):
    """The file of a list's PATH in the root (a relative one in the working directory)."""
    if path.startswith("/"):
        return os.path.join(root, path.lstrip("/"))
    return os.path.normpath(os.path.join(workdir, path))


def copy_missing(src, dst):
    if os.path.exists(dst):
        return
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    shutil.copyfile(src, dst)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("root")
    p.add_argument("--workdir")
    p.add_argument("--resources", action="store_true")
    p.add_argument("--sign", metavar="POSSIGN")
    a = p.parse_args()
    root = os.path.abspath(a.root)
    workdir = os.path.abspath(a.workdir) if a.workdir else os.path.join(root, "data")
    for path, face in fonts():
        copy_missing(face, place(root, workdir, path))
    for name in sorted(os.listdir(THEME)):
        if name.endswith(".xml"):
            copy_missing(os.path.join(THEME, name), os.path.join(root, THEME_AT.lstrip("/"), name))
    if a.resources or a.sign:
        # Drawn into a folder of their own, then only what the working directory lacks is taken.
        with tempfile.TemporaryDirectory(dir=root) as tmp:
            cmd = [sys.executable, GEN_RESOURCES, tmp] + (["--sign", a.sign] if a.sign else [])
            env = dict(os.environ, TERMINAL_ROOT=root)
            r = subprocess.run(cmd, env=env, capture_output=True, text=True)
            if r.returncode != 0:
                sys.exit("make_root_files: gen_resources.py failed: " + r.stderr.strip())
            for d, _, names in os.walk(tmp):
                for n in names:
                    src = os.path.join(d, n)
                    copy_missing(src, os.path.join(workdir, os.path.relpath(src, tmp)))


if __name__ == "__main__":
    main()
