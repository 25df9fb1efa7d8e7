#!/usr/bin/env python3
"""Writes the data files of a named data set (scripts/datasets/NAME.txt) into a folder.

A set is text, one statement a line ('#' starts a comment):
    from DIR                      start from every file of DIR (relative to the checkout)
    drop NAME                     leave file NAME out
    file NAME SIZE [TAG]          a new record file of SIZE zero bytes, TAG ("SVER_1", ...) and its
                                  NUL at offset 0 ("-" for none)
    put NAME OFFSET TYPE VALUE    one field: TYPE u8, le16, le32, s32 (numbers), text (ASCII with
                                  its NUL), hex (bytes; a file grows to hold them)
    prop NAME VALUE               a system property of the terminal (its factory serial, ...)
The terminal's working directory ("/data") takes the files; the set "fresh" has none. The
properties go to PROPS ("NAME=VALUE" lines, as `simctl prop load` reads them) when it is given.
    scripts/make_dataset.py NAME OUTDIR [PROPS]     (NAME may also be a path to a set file)
"""
import os
import shutil
import struct
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SETS = os.path.join(REPO, "scripts", "datasets")


def field(kind, value):
    if kind == "u8":
        return struct.pack("<B", int(value, 0))
    if kind == "le16":
        return struct.pack("<H", int(value, 0))
    if kind == "le32":
        return struct.pack("<I", int(value, 0))
    if kind == "s32":
        return struct.pack("<i", int(value, 0))
    if kind == "text":
        return value.encode("ascii") + b"\0"
    if kind == "hex":
        return bytes.fromhex(value)
    raise ValueError("unknown field type " + kind)


def load(path):
    files, props = {}, []
    with open(path, encoding="utf-8") as f:
        for no, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split(None, 4)
            where = "%s:%d" % (path, no)
            try:
                op = words[0]
                if op == "from" and len(words) == 2:
                    src = os.path.join(REPO, words[1])
                    for name in sorted(os.listdir(src)):
                        with open(os.path.join(src, name), "rb") as g:
                            files[name] = bytearray(g.read())
                elif op == "drop" and len(words) == 2:
                    files.pop(words[1], None)
                elif op == "file" and len(words) in (3, 4):
                    data = bytearray(int(words[2], 0))
                    tag = words[3] if len(words) == 4 else "-"
                    if tag != "-":
                        data[0:len(tag) + 1] = tag.encode("ascii") + b"\0"
                    files[words[1]] = data
                elif op == "prop" and len(words) == 3:
                    props.append((words[1], words[2]))
                elif op == "put" and len(words) == 5:
                    name, off, value = words[1], int(words[2], 0), field(words[3], words[4])
                    data = files[name]
                    if words[3] != "hex" and off + len(value) > len(data):
                        raise ValueError("field past the end of " + name)
                    if off + len(value) > len(data):
                        data.extend(bytes(off + len(value) - len(data)))
                    data[off:off + len(value)] = value
                else:
                    raise ValueError("bad statement")
            except (ValueError, KeyError, IndexError, OSError) as e:
                sys.exit("%s: %s: %s" % (where, line, e))
    return files, props


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: make_dataset.py NAME|FILE OUTDIR [PROPS]")
    name, out = sys.argv[1], sys.argv[2]
    path = name if os.sep in name or name.endswith(".txt") else os.path.join(SETS, name + ".txt")
    if not os.path.isfile(path):
        sys.exit("no data set %s (sets: %s)" % (name, ", ".join(
            sorted(n[:-4] for n in os.listdir(SETS) if n.endswith(".txt")))))
    files, props = load(path)
    os.makedirs(out, exist_ok=True)
    for fname, data in files.items():
        target = os.path.join(out, fname)
        with open(target, "wb") as f:
            f.write(data)
        os.chmod(target, 0o600)
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w", encoding="ascii") as f:
            f.writelines("%s=%s\n" % p for p in props)


if __name__ == "__main__":
    main()
