// Steps No02 to No13 of the configuration download: the host-defined tables. Each step decodes
// its answers into tables of its own, replaces its files whole at its end (any failed write: 255)
// and only then takes the new tables into memory.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "device/vqfile.h"
#include "host/iso8583.h"
#include "mdevice/vqtime.h"
#include "mhost/agent.h"
#include "mhost/trnmng.h"
#include "mcore/appstate.h"
#include "mcore/textops.h"
#include "purchase/subsidy.h"
#include "purchase/purchaseid.h"
#include "agent_step.h"
#include "hostfields.h"

// Fills the host-defined tables, one fetch function per step, mostly from fixed-length entries in
// field 60. The usual path is fetch60, which sends the request, copies the field and frees msg1;
// then a row count cut to the table's capacity, cleared records filled by byte offset, write_list
// for the file and commit for memory. Charge and top-up services ask once for each group already
// in memory, so their group steps must have run before. The account, QR wallet and goods list
// steps store their data through functions of their own.
extern "C" int __android_log_print(int priority, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

using agentstep::Screen;
using hostfields::text;

namespace {

std::string take_field(int n) {
    std::string t = text(&msg1, n);
    return t;
}

// A list file replaced whole: an empty table leaves an empty file.
template <class T>
bool write_list(int (*update)(T *, int), const char *name, std::vector<T> &rows) {
    if (rows.empty()) return VqReplaceFile(name, "", 0) == 0;
    // The updaters report success as 1 and VqReplaceFile as 0; both are turned into the same bool
    // here.
    return update(rows.data(), static_cast<int>(rows.size())) == 1;
}

// No bound is checked here: the callers limit rows to the table's capacity beforehand. Entries
// past the new count keep their old contents and are excluded by count alone.
template <class T>
void commit(T *table, int &count, const std::vector<T> &rows) {
    for (size_t i = 0; i < rows.size(); ++i) table[i] = rows[i];
    count = static_cast<int>(rows.size());
}

// Over a capacity: the box and 255 (purchase types only).
int too_many() {
    agentstep::config_error();
    return 255;
}

// The entries of an answer past a table's size are dropped, the first ones kept in arrival order;
// one log line names the table and how many went.
size_t cut_to(size_t have, size_t incoming, size_t cap) { return have >= cap ? 0 : std::min(incoming, cap - have); }

void log_dropped(const char *table, size_t dropped, size_t cap) {
    if (dropped)
        __android_log_print(5, "agent", "%s: %zu entries over the table's %zu dropped", table, dropped, cap);
}

// A step of one request whose "00" answer must carry field 60: the field, or 255 (msg1 freed).
int fetch60(const char *proc, const Screen &s, const std::string &f48, std::string &f60, bool silent = false) {
    int r = agentstep::step(proc, s, f48, silent);
    if (r != 0) return r;
    // Presence is read before msg1 is freed and kept apart from emptiness: an absent field is an
    // error, while an empty one gives 0 and, in the steps that simply divide by the entry length,
    // an empty table.
    bool present = hostfields::has(&msg1, 60);
    f60 = take_field(60);
    ISO_FreeMem(&msg1);
    if (!present) {
        if (!silent) agentstep::config_error();
        return 255;
    }
    return 0;
}

// Nothing is checked against the length of src, so the caller must have made sure that the entry
// is complete. The row loops do so by dividing the field length by the entry length.
void copy(void *dst, const std::string &src, size_t at, size_t n) { memcpy(dst, src.data() + at, n); }

std::string decimal(int v) {
    char b[16];
    snprintf(b, sizeof b, "%d", v);
    return b;
}

}  // namespace

extern "C" int Agent_FetchChargeGroups(void) {
    std::string f;
    int r = fetch60("100000", {"Configuration No02", "پيکربندي شماره 2"}, "-1", f);
    if (r != 0) return r;
    // The division ignores an incomplete entry at the end: 110 bytes give two groups of 52, and
    // the last 6 bytes are not read.
    const size_t got = f.size() / 52;
    const size_t n = cut_to(0, got, CHARGEGROUP_CAP);
    log_dropped("charge groups", got - n, CHARGEGROUP_CAP);
    std::vector<ChargeGroupRecord> rows(n);
    for (size_t i = 0; i < n; ++i) {
        ChargeGroupRecord &g = rows[i];
        memset(&g, 0, sizeof g);
        copy(g.groupCode, f, 52 * i, 2);
        copy(g.name, f, 52 * i + 2, 20);
        copy(g.name2, f, 52 * i + 22, 30);
    }
    if (!write_list(fileMng_UpdateChargeGroup, FN_CHARGEGROUP, rows)) return 255;
    commit(_ChargeGroups, ChargeGroupCount, rows);
    return 0;
}

extern "C" int Agent_FetchChargeServices(void) {
    std::vector<ChargeServiceRecord> rows;
    size_t dropped = 0;
    // The requests follow the groups that step No02 left in memory. One failing group gives up the
    // step before anything is written, and with no groups at all the file and the table become
    // empty.
    for (int g = 0; g < ChargeGroupCount; ++g) {
        // The code is stored high byte first: 01 02 gives 258, sent as the text "258". A code of 0
        // is sent as an empty field 48.
        int id = _ChargeGroups[g].groupCode[0] * 256 + _ChargeGroups[g].groupCode[1];
        std::string f;
        int r = fetch60("100001", {"Configuration No03", "پيکربندي شماره 3"}, id ? decimal(id) : "", f);
        if (r != 0) return r;
        const size_t got = f.size() / 32;
        // The capacity is shared by all groups, so the room left counts. With room for 3 rows and
        // 5 entries in the answer, 3 are kept and dropped grows by 2.
        const size_t n = cut_to(rows.size(), got, CHARGESERVICE_CAP);
        dropped += got - n;
        for (size_t i = 0; i < n; ++i) {
            ChargeServiceRecord s;
            memset(&s, 0, sizeof s);
            copy(s.serviceCode, f, 32 * i, 2);
            copy(s.title, f, 32 * i + 2, 20);
            copy(s.amount, f, 32 * i + 22, 8);
            s.kind = static_cast<uint8_t>(f[32 * i + 30]);
            s.operatorCode = static_cast<uint8_t>(f[32 * i + 31]);
            rows.push_back(s);
        }
    }
    log_dropped("charge services", dropped, CHARGESERVICE_CAP);
    if (!write_list(fileMng_UpdateChargeService, FN_CHARGESERVICE, rows)) return 255;
    commit(_ChargeServices, ChargeServiceCount, rows);
    return 0;
}

extern "C" int Agent_FetchTopupGroups(void) {
    std::string f;
    int r = fetch60("100020", {"Configuration No04", "پيکربندي شماره 4"}, "-1", f, false);
    if (r != 0) return r;
    // Stricter than the charge groups: an empty field or a length that is no multiple of 43
    // refuses the whole answer and keeps the old table.
    if (f.size() < 43 || f.size() % 43 != 0) return 2;  // silently
    const size_t got = f.size() / 43;
    const size_t n = cut_to(0, got, TOPUPGROUP_CAP);
    log_dropped("top-up groups", got - n, TOPUPGROUP_CAP);
    std::vector<TopupGroupRecord> rows(n);
    for (size_t i = 0; i < n; ++i) {
        TopupGroupRecord &g = rows[i];
        memset(&g, 0, sizeof g);
        copy(g.groupCode, f, 43 * i, 2);
        g.operatorType = static_cast<uint8_t>(f[43 * i + 2]);
        copy(g.nameFa, f, 43 * i + 3, 20);
        copy(g.nameEn, f, 43 * i + 23, 20);
        // The display name is settled during the download, from the language set at that moment: 1
        // takes nameEn, other values nameFa.
        memcpy(g.nameLang, _TermConfig->language == 1 ? g.nameEn : g.nameFa, 20);
    }
    if (!write_list(fileMng_UpdateTopupGroup, FN_TOPUPGROUP, rows)) return 255;
    commit(_TopupGroups, TopupGroupCount, rows);
    return 0;
}

extern "C" int Agent_FetchTopupServices(void) {
    std::vector<TopupServiceRecord> rows;
    size_t dropped = 0;
    for (int g = 0; g < TopupGroupCount; ++g) {
        int id = _TopupGroups[g].groupCode[0] * 256 + _TopupGroups[g].groupCode[1];
        std::string f;
        // Unlike the charge services, a group code of 0 is sent here as "0" and not as an empty
        // field.
        int r = fetch60("100011", {"Configuration No05", "پيکربندي شماره 5"}, decimal(id), f);
        if (r != 0) return r;
        // A bad length in one group's answer also discards the rows already collected from the
        // groups before it.
        if (f.size() < 52 || f.size() % 52 != 0) return 2;  // silently
        const size_t got = f.size() / 52;
        const size_t n = cut_to(rows.size(), got, TOPUPSERVICE_CAP);
        dropped += got - n;
        for (size_t i = 0; i < n; ++i) {
            TopupServiceRecord s;
            memset(&s, 0, sizeof s);
            copy(s.amountCode, f, 52 * i, 2);
            copy(s.title1, f, 52 * i + 2, 20);
            copy(s.title2, f, 52 * i + 22, 20);
            copy(s.amount, f, 52 * i + 42, 8);
            s.kind70 = static_cast<uint8_t>(f[52 * i + 50]);
            s.kind71 = static_cast<uint8_t>(f[52 * i + 51]);
            // Each row carries the number of rows kept from its own group's answer, after the cut,
            // so the figure agrees with what the table holds.
            s.groupCount = static_cast<uint8_t>(n);
            rows.push_back(s);
        }
    }
    log_dropped("top-up services", dropped, TOPUPSERVICE_CAP);
    if (!write_list(fileMng_UpdateTopupService, FN_TOPUPSERVICE, rows)) return 255;
    commit(_TopupServices, TopupServiceCount, rows);
    return 0;
}

extern "C" int Agent_FetchPaymentGroups(void) {
    std::string f;
    int r = fetch60("100004", {"Configuration No06", "پيکربندي شماره 6"}, "-1", f);
    if (r != 0) return r;
    const size_t got = f.size() / 54;
    const size_t n = cut_to(0, got, PAYGROUP_CAP);
    log_dropped("payment groups", got - n, PAYGROUP_CAP);
    std::vector<PaymentGroupRecord> rows(n);
    for (size_t i = 0; i < n; ++i) {
        PaymentGroupRecord &g = rows[i];
        memset(&g, 0, sizeof g);
        // Two bytes, high first, become a little-endian 32-bit id: 01 02 is 258 and is stored as
        // 02 01 00 00. The casts matter where char is signed, as a byte of 80 hex or more would
        // count as negative. Step No07 reads these ids back from the file.
        wr_le32(g.groupId, static_cast<uint32_t>(static_cast<uint8_t>(f[54 * i]) * 256 + static_cast<uint8_t>(f[54 * i + 1])));
        // The texts are read one byte short of their place in the entry: bytes 21 and 51 are not
        // copied.
        copy(g.name, f, 54 * i + 2, 19);
        copy(g.name2, f, 54 * i + 22, 29);
        copy(g.extra, f, 54 * i + 52, 2);
    }
    if (!write_list(fileMng_UpdatePaymentGroup, FN_PAYGROUP, rows)) return 255;
    commit(_PaySrvcGroups, PaySrvcGroupCount, rows);
    return 0;
}

extern "C" int Agent_FetchBuyServices(void) {
    std::string f;
    int r = fetch60("100012", {"Configuration No08", "پيکربندي شماره 8"}, "-1", f);
    if (r != 0) return r;
    size_t n = f.size() / 44;
    // Too many entries refuse the whole answer here instead of being cut, and the old purchase
    // types stay in file and memory.
    if (n > BUYTYPE_CAP) return too_many();
    std::vector<BuyTypeRecord> rows(n);
    for (size_t i = 0; i < n; ++i) {
        BuyTypeRecord &t = rows[i];
        memset(&t, 0, sizeof t);
        copy(t.cardSegment, f, 44 * i, 4);
        t.kind = static_cast<uint8_t>(f[44 * i + 4]);
        copy(t.title, f, 44 * i + 5, 17);
        copy(t.code, f, 44 * i + 22, 5);
        copy(t.prefix, f, 44 * i + 27, 17);
    }
    if (!write_list(fileMng_UpdateBuyType, FN_BUYTYPE, rows)) return 255;
    commit(BuyTypes, BuyTypeCount, rows);
    return 0;
}

extern "C" int Agent_FetchTmsInfo(void) {
    // Set before the request, so the value stays 255 even when the fetch fails.
    g_ucTmsConnectionType = 255;
    char app[8] = {0};
    memcpy(app, AppInfo1.appCode, 7);
    std::string f;
    int r = fetch60("100006", {"Configuration No09", "پيکربندي شماره 9"}, app, f);
    if (r != 0) return r;
    if (f.size() < 180) {
        agentstep::config_error();
        return 255;
    }
    TmsServerInfo t;
    memset(&t, 0, sizeof t);
    // The first 180 bytes of the field go in one run behind the 20-byte head of the record, which
    // stays zero. Further bytes are ignored.
    memcpy(reinterpret_cast<unsigned char *>(&t) + 20, f.data(), 180);
    if (fileMng_UpdateTmsInfo(&t) != 1) return 255;
    sTmsParam = t;
    memset(&t, 0, sizeof t);
    return 0;
}

extern "C" int Agent_FetchPurchaseIdsInfo(void) {
    std::string f;
    int r = fetch60("100021", {"Configuration No10", "پيکربندي شماره 10"}, "-1", f);
    if (r != 0) return r;
    std::vector<PurchaseIdRecord> rows;
    // An incomplete last entry is ignored, and bytes 30, 46, 61 and 76 of an entry are not read.
    // The capacity is tested against the rows kept, so entries that fail the validity check take
    // up no room and later ones can still get in.
    for (size_t at = 0; at + 77 <= f.size() && rows.size() < PURCHASEID_CAP; at += 77) {
        PurchaseIdRecord p;
        memset(&p, 0, sizeof p);
        copy(p.purchaseId, f, at, 30);
        copy(p.amount, f, at + 31, 15);
        copy(p.dateTime1, f, at + 47, 14);
        copy(p.dateTime2, f, at + 62, 14);
        if (CheckPurchaseIdInfoValidity(&p) == 1) rows.push_back(p);
    }
    if (!write_list(fileMng_UpdatePurchaseId, FN_PURCHASEID, rows)) return 255;
    commit(_PurchaseIdsInfo, PurchaseIdsCount, rows);
    return 0;
}

namespace {
std::vector<TerminalAccountRecord> g_accounts;  // the list g_sGlVars points at after step No11
}

extern "C" int Agent_StoreTerminalAccounts(const unsigned char *entries, int len) {
    // Entries are 100 bytes long. Without one complete entry the result is 0 and the present list
    // stays; otherwise it is the number stored, or -1 when a file could not be written.
    size_t n = entries && len > 0 ? static_cast<size_t>(len) / 100 : 0;
    if (n == 0) return 0;
    std::vector<TerminalAccountRecord> rows(n);
    for (size_t i = 0; i < n; ++i) {
        TerminalAccountRecord &a = rows[i];
        // The parts fill the entry without gaps: 34 + 1 + 20 + 20 + 25 = 100 bytes.
        const unsigned char *e = entries + 100 * i;
        memset(&a, 0, sizeof a);
        memcpy(a.iban, e, 34);
        a.active = static_cast<char>(e[34]);
        memcpy(a.nameFa, e + 35, 20);
        memcpy(a.nameEn, e + 55, 20);
        memcpy(a.accountNumber, e + 75, 25);
        for (char &ch : a.accountNumber)
            if (ch == '.') ch = '-';
    }
    if (fileMng_UpdateTermAccountsInfo(rows.data(), static_cast<int>(n)) != 1) return -1;
    AccountValidationRecord v;
    memset(&v, 0, sizeof v);
    VqGetTime(v.listTime);
    unsigned char *raw = reinterpret_cast<unsigned char *>(&v);
    memcpy(raw + 30, raw + 20, 10);  // bytes 30-39: a copy of 20-29
    if (fileMng_UpdateTermAccountsValidationInfo(&v) != 1) {
        // F18.DAT goes back to the list still in use, so that both files keep agreeing with it.
        if (g_sGlVars.accounts && g_sGlVars.accountCount > 0)
            fileMng_UpdateTermAccountsInfo(g_sGlVars.accounts, g_sGlVars.accountCount);
        else
            fileMng_RemoveTermAccountsInfo();
        return -1;
    }
    // Both files are written by now. The assignment can move the vector's storage, so the raw
    // pointer in g_sGlVars has to be taken again after it; until then it may point at freed rows.
    g_accounts = rows;
    g_sGlVars.accounts = g_accounts.data();
    g_sGlVars.accountCount = static_cast<int32_t>(n);
    g_sGlVars.validation = v;
    return static_cast<int>(n);
}

extern "C" int Agent_FetchTerminalAccountsInfo(void) {
    std::string f;
    int r = fetch60("100013", {"Configuration No11", "پيکربندي شماره 11"}, "-1", f);
    if (r != 0) return r;
    // Only -1 is a failure. A result of 0, meaning no complete entry came, ends the step well and
    // leaves the old accounts in use.
    return Agent_StoreTerminalAccounts(reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size())) < 0
               ? 255
               : 0;
}

extern "C" int Agent_FetchTerminalQRInfo(void) {
    int r = agentstep::step("100015", {"Configuration No12", "پيکربندي شماره 12"}, "-1", false);
    if (r != 0) return r;
    // This step reads field 48, not 60, and its absence is a valid answer that switches QR payment
    // off rather than an error.
    const bool present = hostfields::has(&msg1, 48);
    const std::string f48 = take_field(48);
    ISO_FreeMem(&msg1);
    if (!present) {
        // QR payment off; saved, since nothing later in the download saves the two records.
        PosAuthorization pos = _PosAuth;
        // Both records are changed as copies, so a failed write leaves the ones in memory as they
        // were.
        TerminalConfig conf = *_TermConfig;
        pos.bytes[344] = 2;
        conf.qrPayment = 2;
        if (fileMng_UpdatePosAuth(&pos) != 1 || fileMng_UpdateTerminalConfig(&conf) != 1) return 255;
        _PosAuth = pos;
        TermConfig_Replace(&conf);
        return 0;
    }
    // At most 20 '&' items; the last is not used, so 19 wallets at most.
    std::vector<std::string> items = textops::split(f48, '&', 20);
    // Each complete item ends in '&', so counting the separators tells how many wallets were sent:
    // 22 of them log 3 as dropped.
    const size_t complete = static_cast<size_t>(std::count(f48.begin(), f48.end(), '&'));
    log_dropped("QR wallets", complete > 19 ? complete - 19 : 0, 19);
    std::vector<WalletRecord> rows;
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        std::vector<std::string> parts = textops::split(items[i], ';', 20);
        WalletRecord w;
        memset(&w, 0, sizeof w);
        // Missing parts read as empty text, and atoi turns that into 0. An item "A;B;5" sets
        // values[0] to 5 and the other seven to 0.
        auto part = [&](size_t k) { return k < parts.size() ? parts[k] : std::string(); };
        hostfields::put(reinterpret_cast<unsigned char *>(&w), 20, 17, part(0));
        hostfields::put(reinterpret_cast<unsigned char *>(&w), 37, 19, part(1));
        for (int k = 0; k < 8; ++k) wr_les32(w.values[k], atoi(part(2 + k).c_str()));
        rows.push_back(w);
    }
    // Each record carries the total, which is known only after the loop above.
    for (WalletRecord &w : rows) wr_le32(w.count, static_cast<uint32_t>(rows.size()));
    // No complete item: the list writer removes F26.DAT (its result 0 for a count of 0 is no
    // failure here), so that no provider of the old list stays offered.
    const int written = fileMng_UpdateTermWalletInfo(rows.data(), static_cast<int>(rows.size()));
    if (rows.empty()) return 0;
    return written == 1 ? 0 : 255;
}

extern "C" int Agent_FetchGoodsListInfo(void) {
    // exchange and answer_code are called directly instead of step, so a refused answer ends
    // without the box that step shows. Every way out after this line must free msg1 itself.
    if (agentstep::exchange("280000", {"Configuration No13", "پيکربندي شماره 13"}, "-1") != 0) return 255;
    int code = agentstep::answer_code();
    if (code != 0) {
        ISO_FreeMem(&msg1);
        return code == 1 || code == 2 ? code : 255;
    }
    const bool present = hostfields::has(&msg1, 48);
    const std::string f48 = take_field(48);
    ISO_FreeMem(&msg1);
    if (!present) return 255;
    // The list is saved first and then loaded through fnLoadGoodListData; a failed save returns
    // without loading.
    if (SaveGoodListData(reinterpret_cast<const unsigned char *>(f48.data()), static_cast<int>(f48.size())) != 0)
        return 255;
    fnLoadGoodListData();
    return 0;
}
