#!/usr/bin/env python3
"""Makes boot-loader images for tests (test material only).

  sim-bootimg a|a-tag|b|imx OUT [--payload FILE] [--version V] [--mask M] [--chip NAME]
              [--length N] [--csf A] [--flip OFFSET] [--key PEM] [--hmac FILE]
  sim-bootimg flash OUT --image IMG --size BYTES [--erase BYTES] [--imx] [--damage-first]

Kind A: HMAC-SHA256 over bytes 56 .. end-256, SHA-1 of the MAC, raw RSA block at the end.
Kind B: the signed length N at byte 4; HMAC-SHA256 over 16 .. N-256, SHA-256 of the MAC, raw RSA
block ending at N. i.MX: SHA-256 of the first a bytes (CSF word - self word) goes into the fifth
record after them, whose bytes 130..236 (first byte 0x31) are hashed again and signed with a raw
RSA block that ends the record. The RSA private operation is openssl's pkeyutl without padding
(a raw decryption: the private exponent applied to a block that ends with the digest).

--flip OFFSET flips a byte after signing, --csf A sets the i.MX hashed length, --length N makes an
image of N bytes; "flash --damage-first" damages the first i.MX copy's verify header.
"""
import argparse
import hashlib
import hmac
import os
import struct
import subprocess
import sys
import tempfile

KEYS = os.environ.get("SIM_BOOT_KEYS", "@SIM_BOOT_KEYS_DIR@")


def default_key(name):
    return os.path.join(KEYS, name)


def rsa_raw(block, key):
    assert len(block) == 256
    with tempfile.TemporaryDirectory() as d:
        i, o = os.path.join(d, "in"), os.path.join(d, "out")
        with open(i, "wb") as f:
            f.write(block)
        subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key, "-pkeyopt",
                        "rsa_padding_mode:none", "-in", i, "-out", o], check=True)
        with open(o, "rb") as f:
            sig = f.read()
    assert len(sig) == 256
    return sig


def ending_with(digest):
    # Below every 2,048-bit modulus: a zero byte first.
    return b"\x00" + b"\xA5" * (255 - len(digest)) + digest


def verify_header(version, mask, chip):
    c = chip.encode()[:15]
    return b"/VeRiFyH" + struct.pack("<II", version, 0) + struct.pack("<H", mask) + c + \
        b"\x00" * (16 - len(c))


def payload(args, n):
    data = open(args.payload, "rb").read() if args.payload else b""
    pat = (data or bytes(range(256))) * (n // max(1, len(data) or 256) + 1)
    return bytearray(pat[:n])


def kind_a(args, key, mac_key):
    length = args.length or 4096
    body = payload(args, length - 256)
    body[0:4] = b"\x08\x00\x00\x00"
    if args.kind == "a":
        off = 0x100
        struct.pack_into("<I", body, 108, (off + 0x001897F8) & 0xFFFFFFFF)
        body[off:off + 34] = verify_header(args.version, args.mask, args.chip)
    else:
        struct.pack_into("<I", body, 108, 0)
        tag = b"<full.version.string>%08X</full.version.string>" % args.version
        body[0x200:0x200 + len(tag)] = tag
    mac = hmac.new(mac_key, bytes(body[56:]), hashlib.sha256).digest()
    d = hashlib.sha1(mac).digest()
    return bytes(body) + rsa_raw(ending_with(d), key)


def kind_b(args, key, mac_key):
    n = args.length or 4096
    body = payload(args, n - 256)
    body[0:4] = b"\xA5\xA5\xA5\xA5"
    struct.pack_into("<I", body, 4, n)
    h, off = 0x40, 0x100
    struct.pack_into("<I", body, 36, h)
    struct.pack_into("<I", body, h + 68, (off - h + 0x0200A75C) & 0xFFFFFFFF)
    body[off:off + 34] = verify_header(args.version, args.mask, args.chip)
    mac = hmac.new(mac_key, bytes(body[16:n - 256]), hashlib.sha256).digest()
    d = hashlib.sha256(mac).digest()
    return bytes(body) + rsa_raw(ending_with(d), key)


def kind_imx(args, key):
    a = 0x2000
    img = payload(args, a)
    img[0:4] = b"\xD1\x00\x20\x40"
    self_word = 0x877FF400
    struct.pack_into("<I", img, 20, self_word)
    struct.pack_into("<I", img, 24, (self_word + (args.csf if args.csf is not None else a)) & 0xFFFFFFFF)
    off = 0x1000
    struct.pack_into("<I", img, 3076, (off + 0x86FFF400) & 0xFFFFFFFF)
    img[off:off + 34] = verify_header(args.version, args.mask, args.chip)
    d = hashlib.sha256(bytes(img[:a])).digest()
    records = b""
    for tag in (0xD4, 0xD5, 0xD6, 0xD7):
        records += bytes([tag]) + struct.pack(">H", 6) + b"\x40" + b"\x00\x00\x00\x00"  # 8 bytes
    fifth_len = 0x300
    fifth = bytearray(bytes([0xD8]) + struct.pack(">H", fifth_len) + b"\x40" +
                      bytes((i * 7) & 0xFF for i in range(fifth_len - 4)))
    block = bytearray(fifth[:256])
    block[205:237] = d
    block[130] = 0x31
    hsh = hashlib.sha256(bytes(block[130:237])).digest()
    fifth[fifth_len - 256:] = rsa_raw(ending_with(hsh), key)
    out = bytes(img) + records + bytes(fifth)
    if args.length:
        out = out[:args.length] + b"\x00" * max(0, args.length - len(out))
    return out


def flash(args):
    img = open(args.image, "rb").read()
    part = bytearray(b"\xFF" * args.size)
    e = args.erase
    if args.imx:
        for n, at in enumerate((2 * e, 9 * e)):
            copy = bytearray(b"\x00" * 1024 + img)
            if n == 0 and args.damage_first:
                copy[1024 + 0x1000] ^= 0xFF  # the verify header's magic
            part[at:at + len(copy)] = copy
    else:
        part[0:len(img)] = img
    open(args.out, "wb").write(bytes(part))


def main():
    p = argparse.ArgumentParser(prog="sim-bootimg")
    p.add_argument("kind", choices=["a", "a-tag", "b", "imx", "flash"])
    p.add_argument("out")
    p.add_argument("--payload")
    p.add_argument("--version", type=lambda s: int(s, 0), default=1)
    p.add_argument("--mask", type=lambda s: int(s, 0), default=0)
    p.add_argument("--chip", default="")
    p.add_argument("--length", type=lambda s: int(s, 0))
    p.add_argument("--csf", type=lambda s: int(s, 0))
    p.add_argument("--flip", type=lambda s: int(s, 0), action="append", default=[])
    p.add_argument("--key", default=default_key("boot_rsa.key.pem"))
    p.add_argument("--hmac", default=default_key("boot_hmac.key"))
    p.add_argument("--image")
    p.add_argument("--size", type=lambda s: int(s, 0))
    p.add_argument("--erase", type=lambda s: int(s, 0), default=0x20000)
    p.add_argument("--imx", action="store_true")
    p.add_argument("--damage-first", action="store_true")
    args = p.parse_args()
    if args.kind == "flash":
        flash(args)
        return 0
    mac_key = open(args.hmac, "rb").read()
    if args.kind in ("a", "a-tag"):
        out = kind_a(args, args.key, mac_key)
    elif args.kind == "b":
        out = kind_b(args, args.key, mac_key)
    else:
        out = kind_imx(args, args.key)
    out = bytearray(out)
    for f in args.flip:
        out[f] ^= 0x01
    open(args.out, "wb").write(bytes(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
