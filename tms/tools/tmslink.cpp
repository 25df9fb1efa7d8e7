// tmslink: opens a management link as the library does and moves bytes over it (tests only).
//
//   tmslink [--no-ui] [--cfg] [--type N] [--host H] [--port P] [--attr TEXT] [--tls]
//           [--ca FILE] [--cert FILE --key FILE] [--send TEXT] [--send-bytes N] [--recv N]
//           [--recv-byte TENTHS] [--existing] [--reconnect] [--close-reconnect] [--modem-null]
//           [--wait S] [--number TEXT] [--user U] [--pwd P] [--ssid S] [--auth N] [--callback]
//
// Prints "connect=R", "tls=VERSION", "host=TEXT", "send=R", "recv=N TEXT", "byte=R",
// "close=R" and "pair=CODE,DETAIL" lines; with --callback, "cb=STEP,LINE,TEXT" for each progress
// point handed to a display callback.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qel/qel.h"
#include "tms/kestrum.h"
#include "tms_internal.h"

// Registered only by --callback, and at once while the arguments are parsed. It prints each point
// as it arrives, so cb= lines come out before the connect= line of the attempt that caused them.
static void print_point(TmsDisplayInfo *info) {
    printf("cb=%d,%d,%s\n", info->ucStep, info->ucLine, info->szText);
}

// The exit code tells only about the start: 2 for an unknown argument, 3 when the display can't be
// opened. A link that fails still ends with 0, so a caller has to read the printed result lines.
int main(int argc, char **argv) {
    bool ui = true, from_cfg = false, tls = false, modem_null = false, reconnect = false;
    bool close_reconnect = false;
    int type = 2, port = 0, recv_n = 0, recv_byte = -1, wait_s = 4, auth = 0, send_bytes = 0;
    std::string host, attr = "115200,8,n,1", ca, cert, key, send, number = "123", user = "u",
                      pwd = "p", ssid = "net";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the following argument and moves i past it, so the loop doesn't parse the value as
        // an option. With nothing left it gives an empty string, which atoi turns into 0: a
        // trailing --port means port 0.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--no-ui") ui = false;
        else if (a == "--cfg") from_cfg = true;
        else if (a == "--type") type = atoi(next().c_str());
        else if (a == "--host") host = next();
        else if (a == "--port") port = atoi(next().c_str());
        else if (a == "--attr") attr = next();
        else if (a == "--tls") tls = true;
        else if (a == "--ca") ca = next();
        else if (a == "--cert") cert = next();
        else if (a == "--key") key = next();
        else if (a == "--send") send = next();
        else if (a == "--send-bytes") send_bytes = atoi(next().c_str());
        else if (a == "--recv") recv_n = atoi(next().c_str());
        else if (a == "--recv-byte") recv_byte = atoi(next().c_str());
        else if (a == "--modem-null") modem_null = true;
        else if (a == "--reconnect") reconnect = true;
        else if (a == "--close-reconnect") close_reconnect = true;
        else if (a == "--wait") wait_s = atoi(next().c_str());
        else if (a == "--number") number = next();
        else if (a == "--user") user = next();
        else if (a == "--pwd") pwd = next();
        else if (a == "--ssid") ssid = next();
        else if (a == "--auth") auth = atoi(next().c_str());
        else if (a == "--callback") CallExternalDisplayFunc(print_point);
        else {
            fprintf(stderr, "tmslink: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (ui) {
        char name[] = "tmslink";
        char *args[] = {name, nullptr};
        if (QelOpen(1, args) != 0) return 3;
        KestrumSetStyle(QelRootCanvas());
        tms::InitProgressScreen();
    }
    OsLogSetTag("libkestrumapi");
    tms::InitSessionState();
    // Set after InitSessionState, so nothing that call writes can replace the choice made here.
    tms::g_ui_flag = ui ? 1 : 0;
    // One of the three files is enough to make the call; those not given go in as null, not as
    // empty strings. --ca alone passes (ca, null, null).
    if (!ca.empty() || !cert.empty() || !key.empty())
        KestrumSetSSLCertKeyFile(ca.empty() ? nullptr : ca.c_str(),
                                 cert.empty() ? nullptr : cert.c_str(),
                                 key.empty() ? nullptr : key.c_str());
    // Leaving out --tls doesn't force TLS off: the configuration then decides, and text that isn't
    // a number counts as 0.
    tms::g_tls_switch = tls ? 1 : static_cast<uint8_t>(atoi(tms::cfg_read("Kestrum.SSL.Switch", 5).c_str()));

    TmsConnectParams p;
    memset(&p, 0, sizeof p);
    static tms::ConfigStore store;
    std::vector<char> host_buf(128, 0);
    snprintf(host_buf.data(), host_buf.size(), "%s", host.c_str());
    ModemPara modem = {0, 64, 20, 5, 100, 6, 231, 1, 0, 208};
    if (from_cfg) {
        // A non-zero result ends the run at once, so the output then holds load= but no connect=
        // or pair= line.
        int r = tms::LoadDownloadPara(&store);
        printf("load=%d\n", r);
        if (r != 0) return 0;
        tms::BindConnectParams(&store, &p);
    } else {
        p.ucCommType = static_cast<uint8_t>(type);
        p.pszTermID = "00000001";
        auto &u = p.tUnion;
        // The type decides which member of the union is filled, and only that one may be read
        // later. Fields not set here stay zero or null from the memset.
        switch (type) {
        case 0: u.tSerial.psPara = attr.c_str(); break;
        case 1:
            u.tModem.psTelNo = number.c_str();
            u.tModem.ptModPara = modem_null ? nullptr : &modem;
            // Whole seconds in one byte: 66 makes the link sleep 66000 ms, while 300 would wrap to
            // 44.
            u.tModem.ucTimeout = static_cast<uint8_t>(wait_s);
            break;
        case 2:
        case 8:
            u.tTcp.psHost = host_buf.data();
            u.tTcp.usPort = static_cast<uint16_t>(port);
            u.tTcp.psLocalIP = "10.0.0.2";
            u.tTcp.psMask = "255.255.255.0";
            u.tTcp.psGateway = "10.0.0.1";
            break;
        case 3:
        case 4:
            u.tWireless.psApn = "internet";
            u.tWireless.psUser = user.c_str();
            u.tWireless.psPwd = pwd.c_str();
            u.tWireless.psHost = host_buf.data();
            u.tWireless.usPort = static_cast<uint16_t>(port);
            u.tWireless.psSimPin = "1234";
            break;
        case 5:
            u.tPpp.psTelNo = number.c_str();
            u.tPpp.ptModPara = modem_null ? nullptr : &modem;
            u.tPpp.psUser = user.c_str();
            u.tPpp.psPwd = pwd.c_str();
            u.tPpp.psHost = host_buf.data();
            u.tPpp.usPort = static_cast<uint16_t>(port);
            break;
        case 6:
            u.tWifi.psSsid = ssid.c_str();
            u.tWifi.psBssid = "";
            u.tWifi.psPwd = pwd.c_str();
            u.tWifi.psHost = host_buf.data();
            u.tWifi.usPort = static_cast<uint16_t>(port);
            u.tWifi.ucAuthMode = static_cast<uint8_t>(auth);
            break;
        default: break;
        }
    }
    // The session completes the block first (a null modem block becomes the library's own);
    // --modem-null hands the link a null block as a caller of the link layer may.
    int cr = modem_null ? 0 : tms::CheckConnectParams(&p);
    // A failed check is printed but doesn't stop the run; the connect below is still tried.
    if (cr != 0) printf("check=%d\n", cr);
    // Must be set before the connect, which reads it: on a PPP link it brings up the "Line Busy"
    // progress point.
    tms::g_link.reconnecting = reconnect ? 1 : 0;
    int handle = -1;
    int r = tms::g_ops.pConnect(&p, &handle);
    printf("connect=%d\n", r);
    if (type == 5 || type == 2) printf("host=%s\n", host_buf.data());
    printf("tls=%s\n", tms::tls_version().c_str());
    // Given data is sent even after a failed connect, to show what the send returns then;
    // receiving still needs r == 0.
    if (r == 0 || !send.empty() || send_bytes) {
        if (send_bytes > 0) {
            std::string data;
            // Repeats A to Z, so 28 bytes end in "AB". Generated data replaces the --send text.
            for (int i = 0; i < send_bytes; i++) data.push_back(static_cast<char>('A' + i % 26));
            send = data;
        }
        if (!send.empty()) {
            std::string data;
            for (size_t k = 0; k < send.size(); k++) {
                // Turns a typed backslash and n into one newline, so the four characters a\nb
                // become three bytes. Other backslashes stay as they are.
                if (send[k] == '\\' && k + 1 < send.size() && send[k + 1] == 'n') {
                    data.push_back('\n');
                    k++;
                } else {
                    data.push_back(send[k]);
                }
            }
            printf("send=%d\n", tms::g_ops.pSend(handle, data.data(), static_cast<int>(data.size())));
            std::string got;
            // One receive may return less than asked, so it repeats until recv_n bytes are in or a
            // call gives 0 or less. Each request is capped at what is missing: for 3000 bytes, at
            // most 2048 first, then the remainder.
            while (r == 0 && static_cast<int>(got.size()) < recv_n) {
                char buf[2048];
                int n = tms::g_ops.pRecv(handle, buf,
                                         std::min<int>(sizeof buf, recv_n - static_cast<int>(got.size())), 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            if (recv_n) {
                // Compared before newlines become '|', which keeps the recv= output on one line.
                // The lengths must match too, so "same" needs --recv equal to --send-bytes.
                bool same = send_bytes && got == data;
                for (auto &c : got) if (c == '\n') c = '|';
                printf("recv=%zu %s\n", got.size(), send_bytes ? (same ? "same" : "differs") : got.c_str());
            }
        }
    }
    // -1 means not asked for, so 0 is a usable time-out. The unit is tenths of a second: 80 is 8
    // s. byte_ms counts terminal time, which a test may run faster than real time.
    if (recv_byte >= 0) {
        uint8_t b = 0;
        uint32_t t0 = OsGetTickCount();
        int br = tms::g_ops.pRecvByte(handle, &b, recv_byte);
        printf("byte=%d\nbyte_ms=%u\n", br, OsGetTickCount() - t0);
    }
    if (r == 0) {
        // Written again so that --reconnect doesn't carry over into the close. The value matters
        // there: a GPRS module found online stays logged in on a plain close, but is logged out
        // and unlocked when this is 1.
        tms::g_link.reconnecting = close_reconnect ? 1 : 0;
        printf("close=%d\n", tms::CommExitCloseResult(handle));
    }
    int pair[2];
    KestrumGetLastErr(pair);
    printf("pair=%d,%d\n", pair[0], pair[1]);
    // Pushes the results out before the display is taken down, so trouble there can't lose them.
    fflush(stdout);
    if (ui) {
        tms::ReleaseProgressScreen();
        QelClose();
    }
    return 0;
}
