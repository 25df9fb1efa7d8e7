// kmslink: opens libkeymgr's own host link (the set-up without the TLS session) as a terminal
// program and prints the outcome in the lines of the management library's test command, so the
// one link suite runs both libraries (tests only).
//
//   kmslink [--no-ui] [--type N] [--host H] [--port P] [--dhcp N] [--number TEXT] [--user U]
//           [--pwd P] [--ssid S] [--auth N] [--wait S]
//
// Prints "connect=R", "host=TEXT" (the caller's host text afterwards), "type=N" (the stored
// communication type), "close=R", "display=TEXT" for each progress text and "pair=CODE,DETAIL".
// Dial-up and PPP dial with the library's default modem block.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "keymgr/kmscomm.h"
#include "keymgr/kmsflow.h"
#include "qel/qel.h"

namespace {

void display(const char *text) { printf("display=%s\n", text); }

// A field of the block by its byte offset on the terminal (offset o is byte (o - 24) % 4 of
// pointer slot (o - 24) / 4 on the PC).
uint8_t &byte(KmsCommPara &p, int offset) {
    return reinterpret_cast<uint8_t *>(&p.para[(offset - 24) / 4])[(offset - 24) % 4];
}
void set_u16(KmsCommPara &p, int offset, int v) {
    byte(p, offset) = static_cast<uint8_t>(v);
    byte(p, offset + 1) = static_cast<uint8_t>(v >> 8);
}
void set_text(KmsCommPara &p, int offset, const std::string &t) {
    p.para[(offset - 24) / 4] = const_cast<char *>(t.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    bool ui = true;
    int type = 2, port = 0, dhcp = 0, auth = 0, wait_s = 0;
    std::string host, number = "123", user = "u", pwd = "p", ssid = "net";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--no-ui") ui = false;
        else if (a == "--type") type = atoi(next().c_str());
        else if (a == "--host") host = next();
        else if (a == "--port") port = atoi(next().c_str());
        else if (a == "--dhcp") dhcp = atoi(next().c_str());
        else if (a == "--number") number = next();
        else if (a == "--user") user = next();
        else if (a == "--pwd") pwd = next();
        else if (a == "--ssid") ssid = next();
        else if (a == "--auth") auth = atoi(next().c_str());
        else if (a == "--wait") wait_s = atoi(next().c_str());
        else {
            fprintf(stderr, "kmslink: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    // The cancel key is read through the program's UI library.
    if (ui) {
        char name[] = "kmslink";
        char *args[] = {name, nullptr};
        if (QelOpen(1, args) != 0) return 3;
    }
    KmsCommPara p;
    memset(&p, 0, sizeof p);
    p.DisplayString = display;
    KmsLinkOps none{};
    KmsInit(&p, &none);  // the own link and the library's default modem block
    std::vector<char> host_buf(128, 0);
    snprintf(host_buf.data(), host_buf.size(), "%s", host.c_str());
    const std::string local = "10.0.0.2", mask = "255.255.255.0", gateway = "10.0.0.1", apn = "internet",
                      empty, pin = "1234";
    p.ucCommType = static_cast<unsigned char>(type);
    switch (type) {
    case 1:
        set_text(p, 24, number);
        p.para[1] = p_gbKmsVars.modem_para;
        byte(p, 32) = static_cast<uint8_t>(wait_s);
        break;
    case 2:
    case 8:
    case 9:
        set_text(p, 24, local);
        p.para[2] = host_buf.data();
        set_u16(p, 36, port);
        set_text(p, 40, mask);
        set_text(p, 44, gateway);
        byte(p, 48) = static_cast<uint8_t>(dhcp);
        break;
    case 3:
    case 4:
    case 11:
        set_text(p, 24, apn);
        set_text(p, 28, user);
        set_text(p, 32, pwd);
        p.para[3] = host_buf.data();
        set_u16(p, 40, port);
        set_text(p, 44, pin);
        break;
    case 5:
        set_text(p, 24, number);
        p.para[1] = p_gbKmsVars.modem_para;
        set_text(p, 32, user);
        set_text(p, 36, pwd);
        p.para[4] = host_buf.data();
        set_u16(p, 44, port);
        break;
    case 6:
    case 10:
        set_text(p, 24, ssid);
        set_text(p, 28, empty);
        set_text(p, 32, pwd);
        p.para[3] = host_buf.data();
        set_u16(p, 40, port);
        byte(p, 44) = static_cast<uint8_t>(auth);
        break;
    default: break;
    }
    int handle = -1;
    int r = KmsCommConnect(&p, &handle);
    printf("connect=%d\n", r);
    printf("host=%s\n", host_buf.data());
    printf("type=%d\n", p_gbKmsVars.comm_type);
    if (r == 0) {
        printf("close=%d\n", KmsCommExitClose(handle));
    }
    int code = 0, detail = 0;
    KmsGetLastErr(&code, &detail);
    printf("pair=%d,%d\n", code, detail);
    fflush(stdout);
    if (ui) QelClose();
    return 0;
}
