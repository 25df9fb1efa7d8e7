#!/usr/bin/env python3
"""Request frames of the PIN-pad link, built from the command tables by hand (not from the code
under test): the golden bytes of padprobe. Prints one C++ table row per request."""


def lrc(data, seed=0):
    x = seed
    for b in data:
        x ^= b
    return x


def classic(cmd, data=b""):
    f = bytes([cmd, len(data)]) + data
    return f + bytes([lrc(f)])


def item(data):
    return len(data).to_bytes(2, "big") + data


def integer(v):
    return item(v.to_bytes(4, "big", signed=True))


def ff(cls, sub, data=b""):
    f = b"\xff" + (len(data) + 2).to_bytes(2, "big") + bytes([cls, sub]) + data
    return f + bytes([lrc(f)])


def f1(cmd, data=b""):
    f = b"\xf1" + (len(data) + 1).to_bytes(2, "big") + bytes([cmd]) + data
    return f + bytes([lrc(f)])


def stx(cmd, data):
    body = (len(data) + 1).to_bytes(2, "big") + bytes([cmd]) + data + b"\x03"
    return b"\x02" + body + bytes([lrc(body)])


clock = (2025).to_bytes(4, "little") + (3).to_bytes(4, "little") + (12).to_bytes(4, "little") + \
    (10).to_bytes(4, "little") + (30).to_bytes(4, "little") + (0).to_bytes(4, "little") + bytes(4)
menu = b"".join(bytes([0x41 + i]) * 16 for i in range(3))
pan = b"0000799123456789"

rows = [
    ("VQPPScrCls", classic(0x88)),
    ("VQPPScrPrint(0, 1, \"1234567890\")", classic(0x8A, b"\x00\x01" + b"1234567890")),
    ("VQPPBeef(1, 350)", classic(0xB6, b"\x01" + (350).to_bytes(4, "big"))),
    ("VQPPGetTermInfo(11)", classic(0xBA, b"\x0b")),
    ("VQPPDispMenu(1, 2, 3 items)", classic(0x91, b"\x01\x02\x03" + menu)),
    ("ExPedOpen", ff(2, 1)),
    ("ExPedSetInterval(2000)", ff(2, 3, integer(2000))),
    ("ExPedGetOkCancel(20)", ff(2, 42, integer(20000))),
    ("ExPedLanguage, English", ff(2, 44, b"\x01")),
    ("ExPedSetMerchantName(\"Test Shop\")", ff(2, 46, b"Test Shop")),
    ("ExPedSetMerchantName(\"\")", ff(2, 46)),
    ("ExPedWaitTimer(50)", ff(2, 48, integer(50000))),
    ("ExPedSetEventCheck(0)", ff(2, 49, b"\x00")),
    ("ExPedGetPinBlock, mode 5: no PAN item", ff(2, 15, integer(1) + item(b"4,12") + integer(5) + integer(0))),
    ("ExPedGetPinBlockCustom(22, PAN, \"1,4,12\", 0, 30000)",
     ff(2, 159, integer(22) + item(pan) + item(b"1,4,12") + integer(0) + integer(30000))),
    ("ExPedDes without an IV", ff(2, 18, integer(3) + item(bytes(8)) + item(b"\x11" * 8) + integer(8) + integer(1))),
    ("ExPedWriteSM2Key of kind 0x32", ff(2, 34, integer(4) + integer(0x32))),
    ("ExTimerSet(t, 100)", ff(1, 3, integer(100))),
    ("ExSetTime of 2025-03-12 10:30:00", ff(1, 1, item(clock))),
    ("ExReset", ff(1, 15)),
    ("kind 0x02, command 0x30, data 41 42", stx(0x30, b"AB")),
]

# The card readers' members that no caller uses, and the swipe of the purchase (second table).
apdu = b"\x00\xa4\x04\x00" + (5).to_bytes(2, "big") + b"Tolva" + (128).to_bytes(2, "big")
reader_rows = [
    ("VqPP_PiccSetup(1)", f1(0xB2, b"\x01")),
    ("VqPP_PiccCmdExchange(3, 01 02 03)", f1(0xBD, (3).to_bytes(2, "big") + b"\x01\x02\x03")),
    ("ExPedMagClose", ff(6, 2)),
    ("ExPedReadMag(5)", ff(6, 5, integer(5000))),
    ("VqPP_IccInit(1)", ff(7, 3, integer(1))),
    ("VqPP_IccClose(1)", ff(7, 5, integer(1))),
    ("VqPP_NFCDetected: the beep", classic(0xB6, b"\x04" + (100).to_bytes(4, "big"))),
    ("ExPedMagSwipe(20)", ff(6, 4, integer(20000))),
    ("ExPedPiccRemove('R', 0)", f1(0xB5, b"R\x00")),
    ("VqPP_PiccIsoCommand(0, SELECT \"Tolva\")", f1(0xB4, b"\x00" + apdu)),
    ("VqPP_M1WriteBlock(28, 00 11 .. FF)", f1(0xB9, b"\x1c" + bytes(range(0, 256, 17)) + bytes(14))),
]

# The PIN prompts of the second PIN entry (third table): the prompt at x 0, line 0 (classic 0x97,
# the Persian texts in Windows-1256), then the asterisk layout (class 2, sub-command 13).
prompt_rows = [
    ("PIN1, English", classic(0x97, b"\x00\x00" + b"    PIN1: Card Holder")),
    ("PIN2, English", classic(0x97, b"\x00\x00" + b"    PIN2: Card Holder")),
    ("PIN1, Persian", classic(0x97, b"\x00\x00" + "رمز:  توسط مشتري".encode("cp1256"))),
    ("PIN2, Persian", classic(0x97, b"\x00\x00" + "رمز دوم:   مشتري".encode("cp1256"))),
    ("ExPedSetAsteriskLayout(16, 16, 32, -1, 0)",
     ff(2, 13, integer(16) + integer(16) + integer(32) + integer(-1) + item(b"\x00"))),
]

# The Rightel token through the pad (fourth table): the SELECT by identifier (Le 0), then the token
# request (Le 74).
aid = bytes.fromhex("A0000000185000000000000052414441")
rightel_rows = [
    ("SELECT by identifier", f1(0xB4, b"\x00" + bytes.fromhex("00A40400") + (16).to_bytes(2, "big") + aid + bytes(2))),
    ("token request", f1(0xB4, b"\x00" + bytes.fromhex("80CB0000") + (16).to_bytes(2, "big") + aid + (74).to_bytes(2, "big"))),
]

for table in (rows, reader_rows, prompt_rows, rightel_rows):
    for name, frame in table:
        print('    {"%s", "%s"},' % (name.replace('"', '\\"'), frame.hex(" ").upper()))
    print()
