#!/usr/bin/env python3
"""Draws placeholder screen resources into a working directory's "res/" folder.

    merchant/device/res/gen_resources.py WORKDIR [--sign POSSIGN]

Status-bar icons ("res/statusbar_icon/" and its "480/" twins), the message-box button icons
("res/MenuIcons/Icons/Buttons/" and "240/"), the footer and Save button images
("res/MenuIcons/FooterMenu/" and "240/"), the three animations ("res/Gif/") and, with --sign
(the possign program, run under the terminal root of TERMINAL_ROOT), the signed default pictures
"res/BgLogo/<width>/DefaultPicSigned.png". Each file is a plain field of its own colour with a
darker frame, sized to fit its cell."""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_default_pics import PICS, png  # noqa: E402

STATUS = ["modem-none", "modem-none-blue", "modem-blue", "mobile0", "mobile20", "mobile40", "mobile60",
          "mobile80", "mobile100", "mobile_NoSim", "wifiDeactive", "wifi33percent", "wifi66percent",
          "wifi-active", "battery15", "battery25", "battery50", "battery75", "battery100", "batteryc",
          "batterycFull", "batteryn", "directChargeNoBattery", "printer", "printer-on", "card", "card-blue",
          "lock", "lock-blue", "last", "last-blue", "next", "next-blue"]
BUTTONS = ["icon_btn_Ok", "icon_btn_Cancel", "icon_btn_Up", "icon_btn_Down", "icon_btn_Prev", "icon_btn_Next"]
FOOTER = ["button", "button-hover", "button-En", "button-hover-En", "save", "save-hover"]
GIFS = [("Loader.gif", 128, 128), ("WaitBar.gif", 250, 28), ("WaitBar_240.gif", 180, 23)]


def colour(name):
    d = hashlib.sha1(name.encode()).digest()
    return (64 + d[0] % 160, 64 + d[1] % 160, 64 + d[2] % 160)


def gif(w, h, rgb):
    """A one-frame GIF of one colour (uncompressed LZW codes, clear code every 100 pixels: the code width stays 8 bits)."""
    codes = []
    for i in range(w * h):
        if i % 100 == 0:
            codes.append(128)  # clear
        codes.append(0)
    codes.append(129)  # end
    bits, nbits, out = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 8
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF6, 0, 0))
    table = [rgb] + [(0, 0, 0)] * 127
    for c in table:
        data += bytes(c)
    data += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x07"
    for i in range(0, len(out), 255):
        block = out[i:i + 255]
        data += bytes([len(block)]) + block
    data += b"\x00\x3b"
    return bytes(data)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) not in (2, 4) or (len(sys.argv) == 4 and sys.argv[2] != "--sign"):
        sys.exit("usage: gen_resources.py WORKDIR [--sign POSSIGN]")
    res = os.path.join(sys.argv[1], "res")
    for name in STATUS:
        write(os.path.join(res, "statusbar_icon", name + ".png"), png(16, 14, colour(name)))
        write(os.path.join(res, "statusbar_icon", "480", name + ".png"), png(30, 30, colour(name)))
    for name in BUTTONS:
        write(os.path.join(res, "MenuIcons/Icons/Buttons", name + ".png"), png(100, 56, colour(name)))
        write(os.path.join(res, "MenuIcons/Icons/Buttons/240", name + ".png"), png(50, 28, colour(name)))
    for name in FOOTER:
        write(os.path.join(res, "MenuIcons/FooterMenu", name + ".png"), png(160, 64, colour(name)))
        write(os.path.join(res, "MenuIcons/FooterMenu/240", name + ".png"), png(80, 32, colour(name)))
    for name, w, h in GIFS:
        write(os.path.join(res, "Gif", name), gif(w, h, colour(name)))
    if len(sys.argv) == 4:
        for w, h, rgb in PICS:
            with tempfile.NamedTemporaryFile(suffix=".png", delete=False) as tmp:
                tmp.write(png(w, h, rgb))
            out = os.path.join(res, "BgLogo", str(w), "DefaultPicSigned.png")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            subprocess.run([sys.argv[3], "idlelogo", str(w), str(h), tmp.name, out], check=True)
            os.unlink(tmp.name)


if __name__ == "__main__":
    main()
