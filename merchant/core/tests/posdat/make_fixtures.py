#!/usr/bin/env python3
"""Writes the hand-made data files of the posdat golden test into fixtures/.

Each record is built from explicit (offset, bytes) pairs over a zero record, straight from the
record layouts, independently of the C++ structures. Run it again only to change the fixtures;
then check the new golden text by eye before replacing golden.txt."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fixtures")


def rec(size, fields, tag=b"SVER_1"):
    b = bytearray(size)
    if tag is not None:
        b[0:7] = tag + b"\0"
    for off, data in fields:
        assert off + len(data) <= size, (off, data)
        b[off:off + len(data)] = data
    return bytes(b)


def z(text, enc="ascii"):
    """A text with its NUL."""
    return text.encode(enc) + b"\0"


u8 = lambda v: struct.pack("<B", v)
le16 = lambda v: struct.pack("<H", v)
le32 = lambda v: struct.pack("<I", v)
s32 = lambda v: struct.pack("<i", v)
be16 = lambda v: struct.pack(">H", v)
FA = "cp1256"

files = {}

files["F1.DAT"] = bytes(range(0x10, 0x10 + 48))

files["F2.DAT"] = rec(772, [
    (20, u8(2)), (58, z("0123")), (63, z("0456")),
    (68, u8(1)), (69, u8(2)), (70, u8(30)), (71, u8(1)), (72, z("192.168.1.10")), (88, z("8000")),
    (94, le16(2)), (96, z("192.168.1.50")), (112, z("255.255.255.0")), (128, z("192.168.1.1")),
    (146, u8(2)), (168, z("mtnirancell")), (241, u8(1)),
    (306, u8(2)), (332, le16(1)),
    (384, z("192.168.1.10")), (400, z("8000")), (407, u8(2)), (408, u8(30)), (410, le16(2)),
    (412, z("192.168.1.50")), (428, z("255.255.255.0")), (444, z("192.168.1.1")),
    (460, u8(4)), (461, u8(1)), (484, le16(2)), (486, z("192.168.1.50")),
    (534, u8(2)), (536, le16(2)), (538, le16(1)), (546, le16(2)), (578, u8(1)),
    (584, u8(1)), (585, z("12345678")), (594, le16(1)), (596, z("4321")), (604, z("1")),
    (608, le16(364)), (610, z("000001")), (617, z("1")), (622, le16(2)), (624, le16(2)),
    (626, z("581672041")), (638, z("02188888888")), (656, u8(0)), (658, le16(1)), (660, le16(2)),
    (664, u8(1)), (665, u8(2)), (666, le16(3)), (670, u8(9)), (672, u8(1)), (676, s32(-1)),
    (680, u8(2)), (693, u8(1)), (708, u8(1)), (709, u8(1)), (710, u8(1)),
    (711, b"202406011230"), (723, u8(1)), (724, u8(1)), (725, z("6037991234")), (769, u8(1)),
])

files["F3.DAT"] = z("000123")

files["F5.DAT"] = rec(477, [
    (20, z("\u0641\u0631\u0648\u0634\u06af\u0627\u0647 \u0646\u0645\u0648\u0646\u0647", FA)),
    (196, z("581672041")), (208, z("1234567890123456789")), (236, b"1"), (238, b"0"), (240, b"1"),
    (267, b"2"), (273, u8(3)), (274, u8(0x0B)),
], tag=b"SVER_2")

files["F6.DAT"] = (rec(72, [(20, be16(0x0101)), (22, z("\u0627\u064a\u0631\u0627\u0646\u0633\u0644", FA)), (42, z("Irancell"))])
                   + rec(72, [(20, be16(0x0102)), (22, z("\u0647\u0645\u0631\u0627\u0647 \u0627\u0648\u0644", FA)), (42, z("MCI"))]))

files["F7.DAT"] = (rec(52, [(20, b"\x00\x01"), (22, z("Charge 10000")), (42, z("10000")), (50, u8(1)), (51, u8(1))])
                   + rec(52, [(20, b"\x00\x02"), (22, z("Charge 20000")), (42, z("20000")), (50, u8(1)), (51, u8(2))]))

files["F8.DAT"] = (rec(76, [(20, le32(258)), (24, z("Bills")), (44, z("Utility bills")), (74, b"\x01\x02")])
                   + rec(76, [(20, le32(7)), (24, z("Charity")), (44, z("Donations"))]))

files["F9V2.DAT"] = (rec(76, [(20, le32(1001)), (24, z("Water bill")), (44, z("600000")), (52, z("0")), (65, u8(14)),
                              (68, le32(258)), (72, b"02"), (74, u8(1))], tag=b"SVER_2")
                     + rec(76, [(20, le32(1002)), (24, z("Donation")), (44, z("600000")), (52, z("50000")),
                                (65, u8(3)), (68, le32(7)), (72, b"01")], tag=b"SVER_2"))

files["F10.DAT"] = rec(132, [
    (20, u8(1)), (21, z("BillId")), (41, z("Enter bill id")), (61, u8(2)), (62, u8(1)), (63, b"06"), (65, b"13"),
    (67, z("txt")), (75, b"ab"), (77, z("10")), (85, u8(1)), (88, le32(1001)), (92, b"02"), (94, z("Kind=01")),
    (120, z("0200,400000")),
])

files["F11.DAT"] = (rec(48, [(20, u8(1)), (21, u8(1)), (22, z("Tehran")), (47, u8(1))])
                    + rec(48, [(20, u8(2)), (21, u8(1)), (22, z("\u0634\u064a\u0631\u0627\u0632", FA)), (47, u8(2))]))

files["F12.DAT"] = rec(83, [(20, be16(0x0201)), (22, u8(1)), (23, z("\u0627\u064a\u0631\u0627\u0646\u0633\u0644", FA)),
                            (43, z("Irancell")), (63, z("\u0627\u064a\u0631\u0627\u0646\u0633\u0644", FA))])

files["F13.DAT"] = rec(73, [(20, b"\x00\x05"), (22, z("Topup 50000")), (42, z("Direct")), (62, z("50000")),
                            (70, u8(1)), (71, u8(0)), (72, u8(1))])

files["F14.DAT"] = rec(200, [(20, z("TMS-SERVER")), (45, z("V1")), (52, z("Terminal mgmt")), (72, z("02187654321")),
                             (92, z("02187654322")), (112, u8(1)), (113, u8(2)), (114, z("10.10.10.10")),
                             (130, z("443")), (137, z("extra"))])

files["F15.DAT"] = rec(71, [(20, b"12"), (22, b"24060112000000"), (36, b"24060218000000"), (50, u8(0)), (51, u8(1)),
                            (54, u8(2)), (55, b"240601"), (61, b"1300"), (69, u8(1)), (70, u8(2))])

tms = [(20, u8(1)), (21, z("1818")), (37, z("010.200.001.001")), (53, z("8580"))]
for k, group in enumerate((59, 82, 105, 128, 151)):  # settings type, address, port
    tms += [(group, u8(1)), (group + 1, z("010.200.001.%03d" % (k + 2))), (group + 17, z("8580"))]
tms += [(196, z("172.016.000.009")), (212, z("9090"))]
files["F16.DAT"] = rec(218, tms)

files["F17.DAT"] = (rec(64, [(20, b"1234"), (24, u8(ord("1"))), (25, z("Fuel")), (42, z("F01")), (47, z("Car id"))])
                    + rec(64, [(20, b"5678"), (24, u8(ord("0"))), (25, z("Goods")), (42, z("G02"))]))

files["F18.DAT"] = (rec(120, [(20, z("IR120170000000123456789012")), (54, b"1"), (55, z("\u062d\u0633\u0627\u0628 \u0627\u0635\u0644\u064a", FA)),
                              (75, z("Main account")), (95, z("0123-456-789"))])
                    + rec(120, [(20, z("IR980120000000987654321098")), (54, b"0"), (75, z("Second")), (95, z("0987-654-321"))])
                    + b"\x01" * 10)

files["F19.DAT"] = rec(40, [(20, bytes([0x24, 0x06, 0x01, 0x12, 0x30, 0x45])), (30, bytes([0x24, 0x06, 0x02, 0x08, 0x00, 0x00]))])

files["F20.DAT"] = rec(97, [(20, z("123456789012345678901234567890")), (51, z("000000150000")),
                            (67, z("20240601120000")), (82, z("20240630235959"))])

files["F26.DAT"] = rec(92, [(20, z("\u06a9\u064a\u0641", FA)), (37, z("Wallet")), (56, s32(1)), (60, s32(0)), (64, s32(2)),
                            (68, s32(3)), (72, s32(4)), (76, s32(-5)), (80, s32(6)), (84, s32(100)), (88, le32(1))])

files["F30.DAT"] = (rec(40, [(20, le32(1)), (24, z("50000"))]) + rec(40, [(20, le32(2)), (24, z("125000"))]))

files["F32.DAT"] = rec(544, [
    (20, le32(1)), (24, z("ShopNet")), (60, s32(4)), (64, s32(-48)), (68, s32(0)), (72, z("0601123045")),
    (104, z("abcde")), (168, s32(5)), (172, s32(0)), (176, bytes([192, 168, 1, 60])), (180, bytes([255, 255, 255, 0])),
    (184, bytes([192, 168, 1, 1])), (188, bytes([8, 8, 8, 8])), (192, z("pass phrase 1")), (511, z("AA:BB:CC:DD:EE:FF")),
    (532, s32(11)), (536, s32(2412)), (540, s32(1)),
])

files["F37.DAT"] = rec(276, [(0, z("Merchant Payment")), (32, z("1402-02-10")), (48, z("10.056.05DK")),
                             (64, z("Terminal Project")), (96, z("Supported all Pos Device Brands")),
                             (185, z("0002002")), (258, z("1402-02-10"))], tag=None)

os.makedirs(OUT, exist_ok=True)
for name, data in files.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
