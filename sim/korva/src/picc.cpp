// The contactless reader of the simulated terminal. With no card in the field (the hub's "picc"
// region says so) the polls, the type B request and the carrier reset are answered here without
// a socket round trip; every other call asks hub module "picc", which keeps the cards.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "korva.h"
#include "korva_err.h"
#include "sim/client.h"
#include "sim/picc.h"

namespace {

// OsPiccOpen sets this and OsPiccClose clears it. The calls that need an open reader test it
// before their arguments, so a closed reader with a null pointer gives PICC_ERR_NOT_OPEN. The two
// parameter calls and OsPiccInitFelica do not look at it.
std::atomic<bool> g_open{false};

// The reader's region, looked up once per mapping of the shared page (and per hub).
const sim::PiccShm *region() {
    static std::atomic<const void *> base{nullptr};
    static std::atomic<int32_t> hub{0};
    static std::atomic<const sim::PiccShm *> cached{nullptr};
    const sim::HubShm *s = sim::shm();
    if (!s) return nullptr;
    int32_t pid = s->hub_pid.load(std::memory_order_relaxed);
    // This acquire pairs with the release store of base below, which comes last: a thread that
    // sees the new base also sees the pid and pointer stored before it. The pid is compared
    // because another hub may use the same mapping.
    if (base.load(std::memory_order_acquire) == s && hub.load(std::memory_order_relaxed) == pid)
        return cached.load(std::memory_order_relaxed);
    auto *r = static_cast<const sim::PiccShm *>(sim::shm_region(sim::kPiccRegion));
    // Only a region that was found is cached. A null result is looked up again on the next call,
    // so a reader module that appears later is still noticed.
    if (r) {
        cached.store(r, std::memory_order_relaxed);
        hub.store(pid, std::memory_order_relaxed);
        base.store(s, std::memory_order_release);
    }
    return r;
}

// No card in the field (or no reader module at all).
bool empty_field() {
    // A missing region counts as an empty field, so a poll without a hub answers "no card" at once
    // and not a timeout.
    const sim::PiccShm *r = region();
    return !r || r->cards.load(std::memory_order_acquire) == 0;
}

// Upper-case hex without spaces: the bytes 0A F3 become "0AF3". No bytes give "-", the same mark
// that ask() takes as "no data" in an answer.
std::string packed(const uint8_t *p, size_t n) {
    if (!n) return "-";
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Takes both letter cases. The -1 for any other character must be tested before two digits are
// joined into a byte, as ask() does.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One "picc op ..." request: its code, the type word (when asked) and the answer bytes.
int ask(const std::vector<std::string> &words, std::vector<uint8_t> *data, char *type = nullptr) {
    std::vector<std::string> w = {"picc", "op"};
    w.insert(w.end(), words.begin(), words.end());
    std::string body;
    // A failed hub request looks to the caller like a card that did not answer. An answer without
    // a leading number gets the same code.
    if (sim::hub_request(w, &body) != 0) return PICC_ERR_TIMEOUT;
    std::istringstream in(body);
    int rc = PICC_ERR_TIMEOUT;
    std::string t, h;
    if (!(in >> rc)) return PICC_ERR_TIMEOUT;
    // The type word is read only when the caller passes a pointer, so that has to match the
    // operation: otherwise the type would be read as hex data. For a poll, "0 A 0400" gives code
    // 0, type 'A' and the bytes 04 00. A word longer than one character gives type 0.
    if (type && in >> t) *type = t.size() == 1 ? t[0] : 0;
    if (in >> h && h != "-" && data) {
        // Digits are taken in pairs and an odd last digit is dropped: "04008" gives 04 00. One bad
        // digit turns the whole answer into a timeout, but bytes decoded before it stay in data,
        // so callers must look at the code first.
        for (size_t i = 0; i + 1 < h.size(); i += 2) {
            int a = hexval(h[i]), b = hexval(h[i + 1]);
            if (a < 0 || b < 0) return PICC_ERR_TIMEOUT;
            data->push_back(static_cast<uint8_t>(a << 4 | b));
        }
    }
    return rc;
}

// The answer's bytes and a zero byte after them.
void put(unsigned char *out, const uint8_t *p, size_t n) {
    // The zero goes to out[n], so the buffer needs n + 1 bytes. The copy is skipped for n = 0
    // because an empty vector may hand over a null pointer.
    if (n) memcpy(out, p, n);
    out[n] = 0;
}

std::string hexs(const uint8_t *p, size_t n) { return n ? packed(p, n) : std::string("-"); }

}  // namespace

extern "C" {

int OsPiccOpen(void) {
    // The hub may script the open to fail ("picc fault open"); without a hub the reader opens.
    std::string body;
    int r = 0;
    if (sim::hub_request({"picc", "op", "open"}, &body) == 0) r = atoi(body.c_str());
    // A scripted failure also closes a reader that was open before this call.
    g_open = r == 0;
    sim::calllog("OsPiccOpen", r, "%s", "");
    return r;
}

int OsPiccClose(void) {
    // Reading and clearing in one step means that of two closes at the same time just one gets 0
    // and the other PICC_ERR_NOT_OPEN.
    int r = g_open.exchange(false) ? 0 : PICC_ERR_NOT_OPEN;
    sim::calllog("OsPiccClose", r, "%s", "");
    return r;
}

int OsPiccPoll(char *type, unsigned char *atq) {
    int r;
    if (!g_open.load(std::memory_order_relaxed)) r = PICC_ERR_NOT_OPEN;
    else if (!type || !atq) r = PICC_ERR_ARG;
    else if (empty_field()) {
        sim::calllog_hot("OsPiccPoll", PICC_ERR_NO_CARD, "%s", "");
        return PICC_ERR_NO_CARD;
    } else {
        std::vector<uint8_t> d;
        char t = 0;
        r = ask({"poll"}, &d, &t);
        if (r == 0) {
            *type = t;
            // At most 12 bytes are kept and put() adds a zero, so atq needs room for 13. On any
            // failure type and atq stay as they were.
            put(atq, d.data(), d.size() > 12 ? 12 : d.size());
        }
        sim::calllog("OsPiccPoll", r, "'%c', %s", r ? '-' : t, hexs(d.data(), d.size()).c_str());
        return r;
    }
    sim::calllog("OsPiccPoll", r, "%s", "");
    return r;
}

int iso14443_3b_req(void) {
    int r;
    if (!g_open.load(std::memory_order_relaxed)) r = PICC_ERR_NOT_OPEN;
    else if (empty_field()) {
        sim::calllog_hot("iso14443_3b_req", PICC_ERR_NO_CARD, "%s", "");
        return PICC_ERR_NO_CARD;
    } else r = ask({"reqb"}, nullptr);
    sim::calllog("iso14443_3b_req", r, "%s", "");
    return r;
}

int OsPiccAntiSel(char type, unsigned char atq0, unsigned char *serial, unsigned char *sak) {
    int r;
    std::vector<uint8_t> d;
    if (!g_open) r = PICC_ERR_NOT_OPEN;
    else if (!serial || !sak || (type != 'A' && type != 'B')) r = PICC_ERR_ARG;
    else {
        r = ask({"antisel", std::string(1, type), std::to_string(atq0)}, &d);
        // The last byte is the SAK and the rest is the serial, so 5 to 11 bytes mean a serial of 4
        // to 10. For 04 A1 B2 C3 08 the serial is 04 A1 B2 C3 and the SAK 08. With the added zero
        // bytes, serial needs up to 11 bytes and sak needs 2.
        if (r == 0 && d.size() >= 5 && d.size() <= 11) {
            put(serial, d.data(), d.size() - 1);
            put(sak, &d.back(), 1);
        } else if (r == 0) {
            // A success code with an impossible length becomes a timeout, and neither output is
            // written.
            r = PICC_ERR_TIMEOUT;
        }
    }
    sim::calllog("OsPiccAntiSel", r, "'%c', 0x%02X, %s", type, atq0, hexs(d.data(), d.size()).c_str());
    return r;
}

int OsPiccActive(unsigned char *ats) {
    int r;
    std::vector<uint8_t> d;
    if (!g_open) r = PICC_ERR_NOT_OPEN;
    else if (!ats) r = PICC_ERR_ARG;
    else {
        r = ask({"active"}, &d);
        // A longer answer is cut to 254 bytes, so with the zero byte ats needs room for 255.
        if (r == 0) put(ats, d.data(), d.size() > 254 ? 254 : d.size());
    }
    sim::calllog("OsPiccActive", r, "%s", hexs(d.data(), d.size()).c_str());
    return r;
}

int OsPiccIsoCommand(int cid, const PICC_APDU_SEND *request, PICC_APDU_RESP *response) {
    int r;
    std::vector<uint8_t> apdu, d;
    if (!g_open) r = PICC_ERR_NOT_OPEN;
    else if (!request || !response || cid < 0 || cid > 14 || request->Lc > 255 || request->Le > 256)
        r = PICC_ERR_ARG;
    else {
        // Short form: header, Lc and data when there are data, Le when an answer is expected.
        apdu.assign(request->Command, request->Command + 4);
        if (request->Lc) {
            apdu.push_back(static_cast<uint8_t>(request->Lc));
            apdu.insert(apdu.end(), request->DataIn, request->DataIn + request->Lc);
        }
        // Le 256 is sent as 00, the short form's way to ask for 256 bytes: the header 00 B0 00 00
        // with Lc 0 and Le 256 becomes 00 B0 00 00 00. Le 0 adds no byte at all.
        if (request->Le) apdu.push_back(static_cast<uint8_t>(request->Le & 0xFF));
        r = ask({"apdu", std::to_string(cid), packed(apdu.data(), apdu.size())}, &d);
        // An answer needs at least its two status bytes and may carry up to 512 data bytes before
        // them, which gives the limit of 514.
        if (r == 0 && (d.size() < 2 || d.size() > 514)) r = PICC_ERR_TIMEOUT;
        if (r == 0) {
            // Clearing the whole structure first leaves no bytes of an earlier answer behind
            // LenOut. For the answer 6F 00 90 00, LenOut is 2, SWA 90 and SWB 00.
            memset(response, 0, sizeof *response);
            response->LenOut = static_cast<uint16_t>(d.size() - 2);
            memcpy(response->DataOut, d.data(), d.size() - 2);
            response->SWA = d[d.size() - 2];
            response->SWB = d[d.size() - 1];
        }
    }
    sim::calllog("OsPiccIsoCommand", r, "%d, %s", cid, hexs(apdu.data(), apdu.size()).c_str());
    return r;
}

int OsPiccRemove(char mode, unsigned char cid) {
    int r;
    if (!g_open) r = PICC_ERR_NOT_OPEN;
    else if ((mode != 'R' && mode != 'H' && mode != 'E') || cid > 14) r = PICC_ERR_ARG;
    else if (mode == 'R' && empty_field()) r = 0;
    else r = ask({"remove", std::string(1, mode), std::to_string(cid)}, nullptr);
    sim::calllog_hot("OsPiccRemove", r, "'%c', %u", mode, cid);
    return r;
}

int OsPiccGetParam(OS_PICC_PARAM *param) {
    int r;
    std::vector<uint8_t> d;
    if (!param) r = PICC_ERR_ARG;
    else {
        r = ask({"param", "get"}, &d);
        // The bytes are copied straight over the structure, so the hub's answer must have exactly
        // its size and memory layout. OsPiccSetParam sends the same raw form.
        if (r == 0 && d.size() != sizeof *param) r = PICC_ERR_TIMEOUT;
        if (r == 0) memcpy(param, d.data(), sizeof *param);
    }
    sim::calllog("OsPiccGetParam", r, "%s", hexs(d.data(), d.size()).c_str());
    return r;
}

int OsPiccSetParam(const OS_PICC_PARAM *param) {
    int r;
    std::string h = param ? packed(reinterpret_cast<const uint8_t *>(param), sizeof *param) : "-";
    if (!param) r = PICC_ERR_ARG;
    else r = ask({"param", "set", h}, nullptr);
    sim::calllog("OsPiccSetParam", r, "%s", h.c_str());
    return r;
}

int OsPiccInitFelica(unsigned char rate, unsigned char polarity) {
    int r = ask({"felica", std::to_string(rate), std::to_string(polarity)}, nullptr);
    sim::calllog("OsPiccInitFelica", r, "%u, %u", rate, polarity);
    return r;
}

int OsPiccTransfer(const unsigned char *send, int send_len, unsigned char *recv, int *recv_len) {
    int r;
    std::vector<uint8_t> d;
    if (!g_open) r = PICC_ERR_NOT_OPEN;
    else if (!send || !recv || !recv_len || send_len <= 0 || send_len > 512) r = PICC_ERR_ARG;
    else {
        r = ask({"transfer", packed(send, static_cast<size_t>(send_len))}, &d);
        // The size is checked before the copy, so recv must have room for 512 bytes. recv_len is
        // written only on success, and is 0 for an empty answer.
        if (r == 0 && d.size() > 512) r = PICC_ERR_TIMEOUT;
        if (r == 0) {
            if (!d.empty()) memcpy(recv, d.data(), d.size());
            *recv_len = static_cast<int>(d.size());
        }
    }
    // This line is also reached after an argument error, so the pointer and length are tested
    // again before the bytes are packed.
    sim::calllog("OsPiccTransfer", r, "%s", send && send_len > 0 && send_len <= 512
                                               ? packed(send, static_cast<size_t>(send_len)).c_str() : "-");
    return r;
}

int OsPiccResetCarrier(void) {
    int r = 0;
    if (!g_open.load(std::memory_order_relaxed)) r = PICC_ERR_NOT_OPEN;
    else if (empty_field()) {
        sim::calllog_hot("OsPiccResetCarrier", 0, "%s", "");
        return 0;
    } else r = ask({"carrier"}, nullptr);
    sim::calllog("OsPiccResetCarrier", r, "%s", "");
    return r;
}

int OsMifareAuthority(const unsigned char *serial, unsigned char block, char key_type,
                      const unsigned char *key) {
    int r;
    // Exactly 4 bytes of the serial and 6 of the key are read, whatever the real length of the
    // serial.
    if (!g_open) r = PICC_ERR_NOT_OPEN;
    else if (!serial || !key || (key_type != 'A' && key_type != 'B')) r = PICC_ERR_ARG;
    else r = ask({"auth", packed(serial, 4), std::to_string(block), std::string(1, key_type), packed(key, 6)}, nullptr);
    // The key stays out of the log.
    sim::calllog("OsMifareAuthority", r, "%u, '%c'", block, key_type);
    return r;
}

int OsMifareOperate(char op, unsigned char block, unsigned char *data, unsigned char target) {
    int r;
    std::vector<uint8_t> d;
    // The number of data bytes that go with the operation. Zero stands for a read or an unknown
    // letter, and the argument check below lets only 'R' pass with it.
    size_t n = op == 'W' ? 16 : (op == '+' || op == '-' || op == '>') ? 4 : 0;
    if (!g_open) r = PICC_ERR_NOT_OPEN;
    else if (!data || (op != 'R' && n == 0)) r = PICC_ERR_ARG;
    else {
        r = ask({"block", std::string(1, op), std::to_string(block), op == 'R' ? "-" : packed(data, n),
                 std::to_string(target)}, &d);
        if (r == 0 && op == 'R') {
            // A read must bring exactly 16 bytes; with any other size data keeps its old content.
            if (d.size() != 16) r = PICC_ERR_TIMEOUT;
            else memcpy(data, d.data(), 16);
        }
    }
    sim::calllog("OsMifareOperate", r, "'%c', %u, %u", op, block, target);
    return r;
}

}  // extern "C"
