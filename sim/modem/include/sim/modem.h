// The simulated dial-up modem (hub module "modem"). The hub keeps the modem's power, whether it
// is open, the telephone line, the dial in progress and its script on the terminal's clock; the
// simulated libkorva carries the data of a connected call over loopback TCP to the peer the
// dialled number is mapped to.
//
//   simctl modem script NUMBER CODE [DURATION] [CODE [DURATION]]...
//        the line states a dial of NUMBER goes through: each CODE lasts its DURATION ("2s",
//        "500ms") of the terminal's clock, the last one stays ("10 2s 0": dialling for 2 s, then
//        connected; "10 1s -3105": busy). Unscripted: "10 1s 0" for a mapped number, else
//        "10 30s -3104" (no answer).
//   simctl modem map NUMBER 127.0.0.1:PORT [len2|raw]
//        the peer a connected call to NUMBER reaches. len2 (default): every OsModemSend is one
//        message with a 2-byte big-endian length, OsModemRecv gives at most the rest of the
//        current message; raw: the bytes as they are.
//   simctl modem line on|off          the telephone line (off: a dial gives -3101, a call drops)
//   simctl modem hangup               the far end hangs up (the call drops; the line is idle)
//   simctl modem check CODE|clear     OsModemCheck answers CODE while the modem is open (e.g. 8)
//   simctl modem ppp MS               OsPppomCheck gives 1 for MS after a login, then 0
//   simctl modem record               the last parameter record given to OsModemConnect (hex)
//   simctl modem status               power, open, line state, the last number dialled
//
// OsModemCheck: -3220 while the modem is off, -1006 while it is not open, else the line state:
// 0 connected, 10 dialling, 11 idle, -3101 no line, -3104 no answer, -3105 busy, or the script's.
// A dropped call gives -3100 to OsModemSend/OsModemRecv, and 11 to OsModemCheck.
#pragma once
