// The management library's connection block for a remote update, filled from the terminal's own
// settings, and its release.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "mhost/tmsupdate.h"
#include "mstandin/network.h"
#include "tms/kestrum.h"

// Builds and releases the single connection block, TmsCommParam, that the remote load is given.
// Filling first frees the block before it, then sets the common texts and the one union member
// that fits the link type. ucCommType records which member that is, and the release relies on it
// to free the right pointers. The block owns its texts as heap buffers, which are overwritten
// before they are freed. Server addresses and ports come from slots in _TmsLocalConfig, found by
// byte offset.
TmsConnectParams *TmsCommParam = nullptr;

namespace {

// The texts are the block's own: each at least 16 bytes and writable (the library writes a
// resolved address back into the host text).
char *text(const char *src, size_t room) {
    // A null src gives an empty text and a long one is cut to room - 1 bytes, so the zeroed last
    // byte still ends it. Null comes back only when memory runs out.
    if (room < 16) room = 16;
    char *t = static_cast<char *>(calloc(room, 1));
    if (t && src) {
        size_t n = strnlen(src, room - 1);
        memcpy(t, src, n);
    }
    return t;
}
// A settings field may fill its whole width with no ending zero, so it passes through a zeroed
// buffer first. Width 16 with room 16 keeps 15 characters, enough for the longest dotted IPv4
// address.
char *field_text(const void *rec, size_t off, size_t width, size_t room) {
    char tmp[128] = {0};
    const char *p = static_cast<const char *>(rec) + off;
    memcpy(tmp, p, strnlen(p, width < sizeof tmp - 1 ? width : sizeof tmp - 1));
    return text(tmp, room);
}
void wipe_free(const char *p) {
    if (!p) return;
    char *w = const_cast<char *>(p);
    // Writing through volatile keeps the compiler from dropping stores to memory that is about to
    // be freed. The loop stops at the first zero, so the text must be terminated.
    volatile char *v = w;
    for (size_t i = 0; w[i]; ++i) v[i] = 0;
    free(w);
}

// Server address and port of a slot of the management-link settings (F16 byte offsets).
void server(size_t addr_off, char **host, uint16_t *port) {
    *host = field_text(&_TmsLocalConfig, addr_off, 16, 16);
    // The port is the 6 bytes after the 16 of the address: slot 106 has it at 122 to 127. The
    // zeroed spare bytes end the text for atoi, and an empty port gives 0.
    char p[8] = {0};
    memcpy(p, reinterpret_cast<const char *>(&_TmsLocalConfig) + addr_off + 16, 6);
    *port = static_cast<uint16_t>(atoi(p));
}
// The choice is a number from 1 to 4, not a digit character. Anything else takes the link's own
// slot, which is 174 for LAN and 196 for WiFi.
size_t slot(uint8_t choice, size_t other) {
    switch (choice) {
        case 1: return 60;
        case 2: return 106;
        case 3: return 129;
        case 4: return 152;
        default: return other;
    }
}

// The GPRS operator's APN name picks the slot; 0 for a name the terminal does not know.
size_t apn_slot(const char *name) {
    for (const char *n : {"mtnirancell", "mcinet", "rightel", "tolvafon"})
        if (strcmp(name, n) == 0) return 60;
    char priv[APPKEYS_TEXT_MAX] = {0};
    AppKeys_Text(AT_TMS_PRIVATE_APN, priv, sizeof priv);
    // Without the test of priv[0], an unset private name would match an empty APN name. The fixed
    // names above are compared first and win over an equal private one.
    if (priv[0] && strcmp(name, priv) == 0) return 106;
    if (strcmp(name, "kib") == 0) return 129;
    if (strcmp(name, "tolvakib") == 0) return 152;
    return 0;
}

}  // namespace

extern "C" void fnTMS_FreeConnPara(void) {
    TmsConnectParams *p = TmsCommParam;
    if (!p) return;
    wipe_free(p->pszAppName);
    wipe_free(p->pszTermID);
    // Only the member named by ucCommType may be read, as the others share its memory. Texts that
    // could not be allocated are null, which wipe_free accepts.
    switch (p->ucCommType) {
        case TMS_LINK_LAN:
            wipe_free(p->tUnion.tTcp.psLocalIP);
            wipe_free(p->tUnion.tTcp.psHost);
            wipe_free(p->tUnion.tTcp.psMask);
            wipe_free(p->tUnion.tTcp.psGateway);
            break;
        case TMS_LINK_GPRS:
            wipe_free(p->tUnion.tWireless.psApn);
            wipe_free(p->tUnion.tWireless.psUser);
            wipe_free(p->tUnion.tWireless.psPwd);
            wipe_free(p->tUnion.tWireless.psHost);
            wipe_free(p->tUnion.tWireless.psSimPin);
            break;
        case TMS_LINK_PPP:
            wipe_free(p->tUnion.tPpp.psTelNo);
            // The modem settings are a binary structure and not a text, so they are freed without
            // the text wipe.
            free(p->tUnion.tPpp.ptModPara);
            wipe_free(p->tUnion.tPpp.psUser);
            wipe_free(p->tUnion.tPpp.psPwd);
            wipe_free(p->tUnion.tPpp.psHost);
            break;
        case TMS_LINK_WIFI:
            wipe_free(p->tUnion.tWifi.psSsid);
            wipe_free(p->tUnion.tWifi.psBssid);
            wipe_free(p->tUnion.tWifi.psPwd);
            wipe_free(p->tUnion.tWifi.psHost);
            break;
        default: break;
    }
    free(p);
    // Clearing the global lets the release be called again without harm.
    TmsCommParam = nullptr;
}

extern "C" void fnTMS_FillConnectionParam(int type) {
    // Pointers taken from an earlier block are dead after this call. If the allocation below
    // fails, TmsCommParam stays null.
    fnTMS_FreeConnPara();
    TmsConnectParams *p = static_cast<TmsConnectParams *>(calloc(1, sizeof(TmsConnectParams)));
    if (!p) return;
    TmsCommParam = p;
    p->ucLoadFlag = 255;
    p->ucProtocol = 0;
    p->aucRfu2[0] = 1;
    p->ucCallMode = 0;
    p->pszAppName = text("", 20);
    char tid[11] = {0};
    const char *id = _TermConfig->terminalId;
    // The terminal id is padded on the left with zeros to 8 characters: "1234" becomes "00001234".
    // A longer id is cut to its first 8.
    size_t n = strnlen(id, 8);
    memset(tid, '0', 8 - n);
    memcpy(tid + 8 - n, id, n);
    p->pszTermID = text(tid, 11);
    const unsigned char *cfg = reinterpret_cast<const unsigned char *>(_TermConfig);
    switch (type) {
        case 1: {
            p->ucCommType = TMS_LINK_LAN;
            char info[48] = {0};
            // The result is read as three 16-byte texts: address at 0, mask at 16, gateway at 32.
            Get_Current_Net_Info(info);
            p->tUnion.tTcp.psLocalIP = field_text(info, 0, 16, 16);
            p->tUnion.tTcp.psMask = field_text(info, 16, 16, 16);
            p->tUnion.tTcp.psGateway = field_text(info, 32, 16, 16);
            server(slot(cfg[71], 174), &p->tUnion.tTcp.psHost, &p->tUnion.tTcp.usPort);
            break;
        }
        case 5: {
            p->ucCommType = TMS_LINK_GPRS;
            p->tUnion.tWireless.psApn = field_text(cfg, 148, 20, 21);
            p->tUnion.tWireless.psUser = text("", 25);
            p->tUnion.tWireless.psPwd = text("", 25);
            char pin[APPKEYS_TEXT_MAX] = {0};
            AppKeys_Text(AT_TMS_SIM_PIN, pin, sizeof pin);
            p->tUnion.tWireless.psSimPin = text(pin, sizeof pin);
            // The block has its own copy by now, so the PIN is not left on the stack.
            memset(pin, 0, sizeof pin);
            // One byte more than is copied, so the name is always terminated for the comparisons
            // in apn_slot.
            char name[74] = {0};
            memcpy(name, cfg + 168, 73);
            size_t s = apn_slot(name);
            if (s) {
                server(s, &p->tUnion.tWireless.psHost, &p->tUnion.tWireless.usPort);
            } else {
                p->tUnion.tWireless.psHost = text("", 16);  // no server: the library fails on its own
                p->tUnion.tWireless.usPort = 0;
            }
            break;
        }
        case 6: {
            p->ucCommType = TMS_LINK_WIFI;
            // The saved access point the terminal joins (the first saved network).
            WifiNetworkRecord nets[WIFINETWORK_CAP];
            int count = 0;
            fileMng_ReadWifiNetwork(nets, &count, WIFINETWORK_CAP);
            // With no saved network the texts are empty and the mode bytes keep the zeros from
            // calloc.
            const WifiNetworkRecord *ap = count > 0 ? &nets[0] : nullptr;
            p->tUnion.tWifi.psSsid = ap ? field_text(ap->essid, 0, sizeof ap->essid, 33) : text("", 33);
            p->tUnion.tWifi.psBssid = ap ? field_text(ap->apMac, 0, sizeof ap->apMac, 20) : text("", 20);
            p->tUnion.tWifi.psPwd = ap ? field_text(ap->wpaPassphrase, 0, sizeof ap->wpaPassphrase, 64) : text("", 32);
            if (ap) {
                p->tUnion.tWifi.ucMode = 0;
                p->tUnion.tWifi.ucSecMode = ap->security[0];
                p->tUnion.tWifi.ucAuthMode = ap->authKind[0];
                p->tUnion.tWifi.ucWepKeyLen = ap->wepKeyLen[0];
            }
            // The records hold pass phrases. ap points into them, so the wipe must follow its last
            // use.
            memset(nets, 0, sizeof nets);
            server(slot(cfg[309], 196), &p->tUnion.tWifi.psHost, &p->tUnion.tWifi.usPort);
            break;
        }
        case 2: {
            p->ucCommType = TMS_LINK_PPP;
            p->tUnion.tPpp.psTelNo = field_text(&_TmsLocalConfig, 21, 16, 17);
            static const ModemPara modem = {0, 64, 20, 5, 100, 6, 231, 1, 0, 208};
            // The block needs a heap copy because its release frees this pointer.
            p->tUnion.tPpp.ptModPara = static_cast<ModemPara *>(malloc(sizeof(ModemPara)));
            if (p->tUnion.tPpp.ptModPara) *p->tUnion.tPpp.ptModPara = modem;
            p->tUnion.tPpp.psUser = field_text(&sTmsParam, 72, 20, 21);
            p->tUnion.tPpp.psPwd = field_text(&sTmsParam, 92, 20, 21);
            // PPP has one fixed slot, straight after the telephone number at bytes 21 to 36.
            server(37, &p->tUnion.tPpp.psHost, &p->tUnion.tPpp.usPort);
            break;
        }
        // An unknown type leaves just the common fields set.
        default: break;
    }
}
