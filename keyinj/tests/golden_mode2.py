#!/usr/bin/env python3
"""Prints the golden mode-2 frames of keyinjd_test, one "NAME HEX" a line, built from the frame
layout alone: STX, class, command, big-endian data length, data, LRC (XOR of all bytes after
STX). Answers carry the status as a 32-bit big-endian two's complement number before the data."""
import struct


def lrc(b):
    x = 0
    for c in b:
        x ^= c
    return x


def frame(cls, cmd, data=b""):
    f = bytes([0x02, cls, cmd]) + struct.pack(">H", len(data)) + data
    return f + bytes([lrc(f[1:])])


def answer(cls, cmd, status, data=b""):
    return frame(cls, cmd, struct.pack(">i", status) + data)


IDENTITY = b"DEV0123456789ABCDEFG"  # 20 bytes, scripted as RkiGetDevId's output

FRAMES = {
    "class1_req": frame(1, 0x07),
    "class1_ans": answer(1, 0x07, -1015),
    "echo_req": frame(0, 0x07),
    "echo_ans": answer(0, 0x07, 0),
    "identity_req": frame(0, 0xFF),
    "identity_ans": answer(0, 0xFF, 0, struct.pack(">IBH", len(IDENTITY) + 7, 0, len(IDENTITY)) + IDENTITY
                           + bytes([1, 0, 1, 1])),
    "keystate_req": frame(0, 0x13),
    "keystate_ans": answer(0, 0x13, 2),
    "erase1_req": frame(0, 0x1A, b"\x01"),
    "erase1_ans": answer(0, 0x1A, -1015),
}

if __name__ == "__main__":
    for name, f in FRAMES.items():
        print(name, f.hex().upper())
