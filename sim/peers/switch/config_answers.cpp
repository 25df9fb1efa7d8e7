// The switch's answers to the 0700 management messages of the configuration download, built from
// the script's "terminal" object (the terminal as the switch knows it):
//
//   "terminal": {"profile": 1,
//     "auth": {"merchant_name": "...", "permissions": "1111...", "option_a": 8, ...},  (names below)
//     "auth_len": 448,
//     "charge_groups": [{"id": 1, "name": "...", "title": "..."}],
//     "charge_services": {"1": [{"key": 5, "title": "...", "amount": "10000", "kind": 1}]},
//     "topup_groups": [{"id": 1, "operator": 1, "fa": "...", "en": "..."}],
//     "topup_services": {"1": [{"id": 1, "title1": "...", "title2": "...", "amount": "..."}]},
//     "pay_groups": [{"id": 1, "name": "...", "name2": "..."}],
//     "pay_services": {"1": {"split": false, "services": [{"id": "101", "title": "...", "type": 13,
//        "amount": "...", "group": 1, "menu": 1, "params": [{"id": 1, "name": "...", "title": "...",
//        "kind": 2, "marker": "a,400000", "items": [{"code": 1, "text": "..."}]}]}]}},
//     "buy_types": [{"segment": "1234", "kind": "1", "title": "...", "code": "12", "prefix": "..."}],
//     "tms": {"user": "...", "password": "..."},
//     "purchase_ids": [{"id": "...30...", "amount": "...", "t1": "...", "t2": "..."}],
//     "accounts": [{"iban": "...", "state": "1", "fa": "...", "en": "...", "number": "12.34"}],
//     "wallets": "a;b;1;2;...&", "goods": "..."}
//
// The working keys of "100007" are the switch's own clear keys (keys.cfg), enciphered as the
// terminal deciphers them: CBC with a zero vector, each block E(K3) D(K2) E(K1) under the 24-byte
// transport key (a single DES under an 8-byte one). The payment-service trees are written as
// hexadecimal TLV by the small encoder here. Refusals and malformed answers come from the
// script's rules ("set", "remove"), which apply after these builders.
//
// Every 0700 is checked first, as the switch checks it: the MAC under the profile's 0700 key,
// field 32 the acquirer of the profile, 24 "003" on 100004 and 100008, "004" on 100005 and absent
// otherwise, 47 the 120-byte connection block on 100006 and "1" otherwise, 48 the block on
// 100008, 55 present, 56 "<serial>+POS" and 57 present ("serial" and "part" of the terminal
// object, when given, must match exactly). A request that fails answers "30" with nothing else.
#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "core/termconfig.h"
#include "device/appkeys.h"
#include "device/vqdes.h"
#include "host/des.h"
#include "answers.h"

namespace switchpeer {
namespace {

const cJSON *terminal(Peer &peer) { return peer.script ? cJSON_GetObjectItem(peer.script, "terminal") : nullptr; }
const cJSON *item(const cJSON *o, const char *k) { return o ? cJSON_GetObjectItem(o, k) : nullptr; }
std::string str(const cJSON *o, const char *k) {
    const cJSON *v = item(o, k);
    return v && cJSON_IsString(v) ? v->valuestring : "";
}
int num(const cJSON *o, const char *k, int d = 0) {
    const cJSON *v = item(o, k);
    return v && cJSON_IsNumber(v) ? v->valueint : d;
}

// The profile of the terminal decides the 0700 MAC key on both sides.
void use_profile(Peer &peer) {
    int p = num(terminal(peer), "profile", 1);
    reinterpret_cast<unsigned char *>(_TermConfig)[709] = static_cast<unsigned char>(p);
}

void put(std::string &e, size_t at, size_t width, const std::string &v) { e.replace(at, std::min(width, v.size()), v.substr(0, width)); }

void ok(IsoMessage &ans) { set(ans, 39, "00"); }

void echo(const IsoMessage &req, IsoMessage &ans) {
    for (int n : {3, 11, 12, 13, 41})
        if (HasField(&req, n)) set(ans, n, field(req, n));
}

std::string hexs(const unsigned char *p, size_t n) {
    static const char *d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

void encipher(const unsigned char clear[24], unsigned char out[24], const unsigned char *tk, int tlen) {
    unsigned char key[24], prev[8] = {0}, block[8];
    if (tlen >= 24) {  // the inverse of D(K1) E(K2) D(K3): E(K3) D(K2) E(K1)
        memcpy(key, tk + 16, 8);
        memcpy(key + 8, tk + 8, 8);
        memcpy(key + 16, tk, 8);
    } else {
        memcpy(key, tk, 8);
    }
    for (int b = 0; b < 3; ++b) {
        for (int i = 0; i < 8; ++i) block[i] = clear[8 * b + i] ^ prev[i];
        Vqdes(block, out + 8 * b, key, 1, tlen >= 24 ? 24 : 8);
        memcpy(prev, out + 8 * b, 8);
    }
    des_wipe(key, sizeof key);
    des_wipe(block, sizeof block);
}

// Why the switch refuses this 0700 ("" when it does not).
std::string refusal(Peer &peer, const IsoMessage &req) {
    const cJSON *t = terminal(peer);
    const std::string proc = field(req, 3).substr(0, 6);
    const int profile = num(t, "profile", 1);
    if (peer.mac != 1) return "mac";
    if (field(req, 32) != (profile == 3 ? "581672043" : profile == 2 ? "581672042" : "581672041")) return "32";
    const std::string want24 = proc == "100004" || proc == "100008" ? "003" : proc == "100005" ? "004" : "";
    if (HasField(&req, 24) != !want24.empty() || field(req, 24) != want24) return "24";
    if (proc == "100006" ? field(req, 47).size() != 120 : field(req, 47) != "1") return "47";
    if (!HasField(&req, 48) || (proc == "100008" && field(req, 48).size() != 120)) return "48";
    if (field(req, 55).empty()) return "55";
    const std::string sn = field(req, 56);
    if (sn.size() <= 4 || sn.compare(sn.size() - 4, 4, "+POS") != 0) return "56";
    if (!str(t, "serial").empty() && sn != str(t, "serial") + "+POS") return "56";
    if (!HasField(&req, 57) || (!str(t, "part").empty() && field(req, 57) != str(t, "part"))) return "57";
    return "";
}

void authorize(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    echo(req, ans);
    ok(ans);
    int p = num(terminal(peer), "profile", 1);
    unsigned char tk[24] = {0}, enc[24];
    int tlen = AppKeys_Get(p == 4 ? AK_TRANSPORT_P4 : p == 2 ? AK_TKEY_KIB2 : AK_TKEY, tk);
    encipher(MPK, enc, tk, tlen);
    set(ans, 60, hexs(enc, 24));
    encipher(PPK, enc, tk, tlen);
    set(ans, 61, hexs(enc, 24));
    des_wipe(tk, sizeof tk);
    des_wipe(enc, sizeof enc);
}

// The authorisation record's field 60 by the offsets of its values.
struct AuthName {
    const char *name;
    size_t at, width;
};
constexpr AuthName kAuth[] = {
    {"merchant_name", 0, 31}, {"merchant_tel", 46, 20},  {"account", 116, 25},   {"support_tel", 141, 20},
    {"postal_code", 161, 15}, {"acquirer_id", 176, 12},  {"stamp", 188, 19},     {"permissions", 207, 45},
    {"register_name", 222, 11}, {"register_permissions", 237, 11}, {"tax", 257, 20}, {"acquirer2", 277, 12},
    {"merchant_key", 289, 34}, {"label_mode", 323, 1},
};

void authorization(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    echo(req, ans);
    ok(ans);
    const cJSON *t = terminal(peer), *a = item(t, "auth");
    std::string f(static_cast<size_t>(num(t, "auth_len", 448)), '\0');
    if (f.size() < 448) f.resize(448);
    for (const AuthName &n : kAuth) put(f, n.at, n.width, str(a, n.name));
    f[252] = static_cast<char>(num(a, "byte272", 3));
    f[253] = static_cast<char>(num(a, "tms_limit", 3));
    f[254] = static_cast<char>(num(a, "option_a", 0));
    f[255] = static_cast<char>(num(a, "option_b", 0));
    const cJSON *labels = item(a, "labels");
    for (int i = 0; i < 4 && labels && i < cJSON_GetArraySize(labels); ++i)
        put(f, 324 + 30 * static_cast<size_t>(i), 30, cJSON_GetArrayItem(labels, i)->valuestring);
    f.resize(static_cast<size_t>(num(t, "auth_len", 448)));
    set(ans, 60, f);
}

std::string be16(int v) { return std::string{static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }

// Entries of a list: each object laid out by fn into size bytes.
template <class F>
std::string entries(const cJSON *list, size_t size, F fn) {
    std::string out;
    const cJSON *e;
    cJSON_ArrayForEach(e, list) {
        std::string b(size, '\0');
        fn(e, b);
        out += b;
    }
    return out;
}

// The list of the group named by the request's field 48 ("" is group 0).
const cJSON *of_group(const cJSON *map, const IsoMessage &req) {
    std::string g = field(req, 48);
    return item(map, g.empty() ? "0" : g.c_str());
}

void table60(IsoMessage &ans, const IsoMessage &req, const std::string &f) {
    echo(req, ans);
    ok(ans);
    set(ans, 60, f);
}

void charge_groups(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    table60(ans, req, entries(item(terminal(peer), "charge_groups"), 52, [](const cJSON *e, std::string &b) {
                put(b, 0, 2, be16(num(e, "id")));
                put(b, 2, 20, str(e, "name"));
                put(b, 22, 30, str(e, "title"));
            }));
}

void charge_services(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    table60(ans, req, entries(of_group(item(terminal(peer), "charge_services"), req), 32, [&](const cJSON *e, std::string &b) {
                put(b, 0, 2, be16(num(e, "key")));
                put(b, 2, 20, str(e, "title"));
                put(b, 22, 8, str(e, "amount"));
                b[30] = static_cast<char>(num(e, "kind"));
                b[31] = static_cast<char>(atoi(field(req, 48).c_str()) & 0xFF);
            }));
}

void topup_groups(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    table60(ans, req, entries(item(terminal(peer), "topup_groups"), 43, [](const cJSON *e, std::string &b) {
                put(b, 0, 2, be16(num(e, "id")));
                b[2] = static_cast<char>(num(e, "operator"));
                put(b, 3, 20, str(e, "fa"));
                put(b, 23, 20, str(e, "en"));
            }));
}

void topup_services(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    table60(ans, req, entries(of_group(item(terminal(peer), "topup_services"), req), 52, [&](const cJSON *e, std::string &b) {
                put(b, 0, 2, be16(num(e, "id")));
                put(b, 2, 20, str(e, "title1"));
                put(b, 22, 20, str(e, "title2"));
                put(b, 42, 8, str(e, "amount"));
                put(b, 50, 2, be16(atoi(field(req, 48).c_str())));
            }));
}

void pay_groups(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    table60(ans, req, entries(item(terminal(peer), "pay_groups"), 54, [](const cJSON *e, std::string &b) {
                put(b, 0, 2, be16(num(e, "id")));
                put(b, 2, 20, str(e, "name"));
                put(b, 22, 30, str(e, "name2"));
            }));
}

// ---- the switch's own TLV encoder (one-byte tags, short and 0x81/0x82 lengths) ----
std::string tlv(int tag, const std::string &value) {
    std::string out(1, static_cast<char>(tag));
    size_t n = value.size();
    if (n < 128) {
        out += static_cast<char>(n);
    } else if (n < 256) {
        out += static_cast<char>(0x81);
        out += static_cast<char>(n);
    } else {
        out += static_cast<char>(0x82);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
    return out + value;
}
std::string byte(int v) { return std::string(1, static_cast<char>(v)); }

std::string param_tlv(const cJSON *p) {
    std::string body = tlv(0x81, byte(num(p, "id"))) + tlv(0x82, str(p, "name")) + tlv(0x83, str(p, "title")) +
                       tlv(0x8E, byte(num(p, "kind")));
    if (!str(p, "marker").empty()) body += tlv(0x92, str(p, "marker"));
    if (const cJSON *items = item(p, "items")) {
        std::string list;
        const cJSON *i;
        cJSON_ArrayForEach(i, items) list += tlv(0xB1, tlv(0x81, byte(num(i, "code"))) + tlv(0x82, str(i, "text")));
        body += tlv(0xB1, list);
    }
    return tlv(0xB1, body);
}

std::string service_tlv(const cJSON *s) {
    std::string body = tlv(0x83, str(s, "id")) + tlv(0x82, str(s, "title")) + tlv(0x84, byte(num(s, "type")));
    if (!str(s, "amount").empty()) body += tlv(0x85, str(s, "amount"));
    body += tlv(0x86, byte(num(s, "group"))) + tlv(0x87, byte(num(s, "menu")));
    const cJSON *p;
    cJSON_ArrayForEach(p, item(s, "params")) body += param_tlv(p);
    return tlv(0x69, body);
}

void pay_services(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    echo(req, ans);
    ok(ans);
    const cJSON *g = of_group(item(terminal(peer), "pay_services"), req);
    std::string tree;
    const cJSON *s;
    cJSON_ArrayForEach(s, item(g, "services")) tree += service_tlv(s);
    tree = tlv(0x71, tree);
    std::string text;
    static const char *d = "0123456789ABCDEF";
    for (unsigned char c : tree) {
        text += d[c >> 4];
        text += d[c & 15];
    }
    if (cJSON_IsTrue(item(g, "split")) && text.size() > 2) {
        size_t half = text.size() / 2;
        set(ans, 54, "60,61");
        set(ans, 60, text.substr(0, half));
        set(ans, 61, text.substr(half));
    } else {
        set(ans, 54, "60");
        set(ans, 60, text);
    }
}

void buy_types(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    table60(ans, req, entries(item(terminal(peer), "buy_types"), 44, [](const cJSON *e, std::string &b) {
                put(b, 0, 4, str(e, "segment"));
                put(b, 4, 1, str(e, "kind"));
                put(b, 5, 17, str(e, "title"));
                put(b, 22, 5, str(e, "code"));
                put(b, 27, 17, str(e, "prefix"));
            }));
}

void tms(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    const cJSON *t = item(terminal(peer), "tms");
    std::string f(180, '\0');
    put(f, 0, 25, str(t, "text20"));
    put(f, 52, 20, str(t, "user"));
    put(f, 72, 20, str(t, "password"));
    table60(ans, req, f);
}

void purchase_ids(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    table60(ans, req, entries(item(terminal(peer), "purchase_ids"), 77, [](const cJSON *e, std::string &b) {
                put(b, 0, 31, str(e, "id"));
                put(b, 31, 16, str(e, "amount"));
                put(b, 47, 15, str(e, "t1"));
                put(b, 62, 15, str(e, "t2"));
            }));
}

void accounts(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    table60(ans, req, entries(item(terminal(peer), "accounts"), 100, [](const cJSON *e, std::string &b) {
                put(b, 0, 34, str(e, "iban"));
                put(b, 34, 1, str(e, "state"));
                put(b, 35, 20, str(e, "fa"));
                put(b, 55, 20, str(e, "en"));
                put(b, 75, 25, str(e, "number"));
            }));
}

void text48(Peer &peer, const IsoMessage &req, IsoMessage &ans, const char *key) {
    use_profile(peer);
    echo(req, ans);
    ok(ans);
    const cJSON *v = item(terminal(peer), key);
    if (v && cJSON_IsString(v)) set(ans, 48, v->valuestring);
}
void wallets(Peer &peer, const IsoMessage &req, IsoMessage &ans) { text48(peer, req, ans, "wallets"); }
void goods(Peer &peer, const IsoMessage &req, IsoMessage &ans) { text48(peer, req, ans, "goods"); }
void report(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    echo(req, ans);
    ok(ans);
}

// A builder behind the switch's check of the request.
template <AnswerBuilder B>
void checked(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    use_profile(peer);
    if (!refusal(peer, req).empty()) {
        echo(req, ans);
        set(ans, 39, "30");
        return;
    }
    B(peer, req, ans);
}

AnswerRegistration r07("0700", "100007", checked<authorize>);
AnswerRegistration r08("0700", "100008", checked<authorization>);
AnswerRegistration r00("0700", "100000", checked<charge_groups>);
AnswerRegistration r01("0700", "100001", checked<charge_services>);
AnswerRegistration r20("0700", "100020", checked<topup_groups>);
AnswerRegistration r11("0700", "100011", checked<topup_services>);
AnswerRegistration r04("0700", "100004", checked<pay_groups>);
AnswerRegistration r05("0700", "100005", checked<pay_services>);
AnswerRegistration r12("0700", "100012", checked<buy_types>);
AnswerRegistration r06("0700", "100006", checked<tms>);
AnswerRegistration r21("0700", "100021", checked<purchase_ids>);
AnswerRegistration r13("0700", "100013", checked<accounts>);
AnswerRegistration r15("0700", "100015", checked<wallets>);
AnswerRegistration r28("0700", "280000", checked<goods>);
AnswerRegistration r100("0700", "100100", checked<report>);
AnswerRegistration r101("0700", "100101", checked<report>);

}  // namespace
}  // namespace switchpeer
