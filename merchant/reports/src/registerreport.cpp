// The cash register's journal report requests (by days, by a time window, by a trace number) and
// the payment-parameter parser of their payment-service items.
#include "reports/registerreport.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/le.h"
#include "core/roller.h"
#include "ecr/ssp1126.h"
#include "mcore/calendar.h"
#include "mcore/datetext.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"
#include "mui/msgbox.h"
#include "reporttext.h"

using namespace reporttext;

char _Journal[7];
char _JournalByTime[7];
char PrintAgaian_ActionType[7];
char jrnalFromTime[6];
char jrnalToTime[6];
char jrnalDate[11];
OptionItem _traceNumList[TRACE_LIST_MAX];
int (*RegisterReport_SendItems)(const TransactionRecord *, int, int) = SSP1126_GetReportItems;

void fnTraceNumList_Reset(void) {
    for (auto &it : _traceNumList) free(const_cast<char *>(it.title));
    memset(_traceNumList, 0, sizeof _traceNumList);
}

namespace {

#define FA_CHECKING "\xcf\xd1 \xcd\xc7\xe1 \xc8\xd1\xd1\xd3\xed"
#define FA_SENDING "\xcf\xd1 \xcd\xc7\xe1 \xc7\xd1\xd3\xc7\xe1"
#define FA_INVALID_DATA "\xcf\xc7\xcf\xe5 \xe4\xc7\xe3\xda\xca\xc8\xd1 \xe3\xed\xc8\xc7\xd4\xcf"
#define FA_TRANSACTIONS "\xca\xd1\xc7\x98\xe4\xd4"
#define FA_NOT_FOUND_SHORT "\xed\xc7\xdd\xca \xe4\xd4\xcf"
#define FA_ATTENTION "\xca\xe6\xcc\xe5"

const RegisterReportKind kKinds[] = {
    {'0', "000000", 3, 4, 1}, {'1', "400000", 3, 3, 1}, {'2', "300000", 3, 4, 1},
    {'3', "370000", 3, 4, 1}, {'5', "350000", 3, 4, 0}, {'6', "600000", 1, 1, 1},
};

// The cash register's key ESC ends a request while the journal is read.
constexpr uint8_t kEsc = 27;

void box(const char *line1en, const char *line1fa, const char *line2en, const char *line2fa,
         const char *titleEn = nullptr, const char *titleFa = nullptr) {
    MSG_Generator(line1en ? tx(line1en, line1fa) : nullptr, line2en ? tx(line2en, line2fa) : nullptr, nullptr,
                  titleEn ? tx(titleEn, titleFa) : nullptr, nullptr, 2);
}
void checking() { box(nullptr, nullptr, "Checking...", FA_CHECKING); }
void sending() { box(nullptr, nullptr, "Sending...", FA_SENDING); }

// Leaves the message up for ticks (tenths of a second) or until a key, which is dropped.
void hold(uint16_t ticks) {
    VqTimerSet(15, ticks);
    while (VqTimerCheck(15) != 0) {
        if (VqNoChqkbhit() == 0) {
            VqNoChqGetkey();
            break;
        }
        VqDelayMs(20);
    }
}

void not_found(uint16_t ticks, bool attention) {
    box("Transactions", FA_TRANSACTIONS, "Not Found", FA_NOT_FOUND_SHORT, attention ? "Attention" : nullptr,
        FA_ATTENTION);
    SSP1126_SendNoTransactionOp(0);
    hold(ticks);
}

bool esc_pressed() { return VqNoChqkbhit() == 0 && VqNoChqGetkey() == kEsc; }

std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }

bool card_ok(const TransactionFields &r) {
    const size_t n = strnlen(r.pan, sizeof r.pan);
    return n >= 7 && !(n >= 8 && r.pan[6] == '6' && r.pan[7] == '5');
}

bool code_is(const TransactionFields &r, const char *code) { return strncmp(r.procCode, code, 6) == 0 && r.procCode[6] == '\0'; }

// The by-date and by-time selection of a record for a code, before its day and time.
bool selected(const TransactionFields &r, const char *code) {
    const bool kind = code_is(r, code) || (strcmp(code, "600000") == 0 && r.payServiceFlag == 1);
    return kind && card_ok(r);
}

int digits(const char *p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}
// A list item's value (1 to 3 digits), or -1.
int number(const char *p, size_t n) { return n >= 1 && n <= 3 ? digits(p, static_cast<int>(n)) : -1; }
int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// A YYYY/MM/DD text as year, month and day; false when it is not one.
bool date_parts(const char *t, int *y, int *m, int *d) {
    if (strnlen(t, 11) != 10 || t[4] != '/' || t[7] != '/') return false;
    *y = digits(t, 4), *m = digits(t + 5, 2), *d = digits(t + 8, 2);
    return *y >= 0 && *m >= 1 && *m <= 12 && *d >= 1 && *d <= 31;
}
int yymmdd(int y, int m, int d) {
    CalendarDate g = ShamsiToMiladi(m, d, y);
    return (g.year % 100) * 10000 + g.month * 100 + g.day;
}

// What a report item takes from its record: the texts it copies, the masked PAN and the card
// hash (the PAN itself is not kept), the extra text (for kind '6' the parsed parameters).
// Memory only.
struct ItemParts {
    char stan[7], terminalId[9], rrn[13], amount[13], cardLabel[20], shiftNumber[4];
    uint8_t dateTime[10];
    char masked[32], sha1[41];
    std::string extra;
};

// The card hash of each distinct card number of one request, worked out once: a register's
// report lists a card's purchases over and over. A few slots picked by the number's digits; a
// slot taken by another number is worked out again and replaced. Wiped when the request ends.
class CardHashes {
  public:
    CardHashes() = default;
    CardHashes(const CardHashes &) = delete;
    CardHashes &operator=(const CardHashes &) = delete;
    ~CardHashes() { explicit_bzero(slots_, sizeof slots_); }
    // pan: NUL-ended, at most 20 characters; sha1: 41 characters.
    void sha1(const char *pan, char *out) {
        const size_t n = strnlen(pan, kPan);
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(pan[i])) * 16777619u;
        Slot &s = slots_[h % kSlots];
        if (!s.used || s.len != n || memcmp(s.pan, pan, n) != 0) {
            s.used = true;
            s.len = n;
            memcpy(s.pan, pan, n);
            memset(s.sha1, 0, sizeof s.sha1);
            SSP1126MaskPan(pan, nullptr, s.sha1, nullptr);
        }
        memcpy(out, s.sha1, sizeof s.sha1);
    }

  private:
    static constexpr size_t kPan = 20, kSlots = 16;
    struct Slot {
        bool used;
        size_t len;
        char pan[kPan];
        char sha1[41];
    };
    Slot slots_[kSlots] = {};
};

template <size_t N, size_t M>
void copy_field(char (&dst)[N], const char (&src)[M]) {
    static_assert(N == M, "the record's width");
    memcpy(dst, src, N - 1);
    dst[N - 1] = 0;
}

// hashes: the request's card hashes, or none (the hash worked out here).
void take_parts(const TransactionRecord &rec, char kind, ItemParts &p, CardHashes *hashes = nullptr) {
    const TransactionFields &r = rec.f;
    copy_field(p.stan, r.stan);
    copy_field(p.terminalId, r.terminalId);
    copy_field(p.rrn, r.rrn);
    copy_field(p.amount, r.amount);
    copy_field(p.cardLabel, r.cardLabel);
    memcpy(p.shiftNumber, r.shiftNumber, sizeof p.shiftNumber);
    memcpy(p.dateTime, r.dateTime, sizeof p.dateTime);
    char pan[sizeof r.pan + 1];
    memcpy(pan, r.pan, sizeof r.pan);
    pan[sizeof r.pan] = 0;
    memset(p.masked, 0, sizeof p.masked);
    memset(p.sha1, 0, sizeof p.sha1);
    if (hashes) {
        SSP1126MaskPan(pan, p.masked, nullptr, nullptr);
        hashes->sha1(pan, p.sha1);
    } else {
        SSP1126MaskPan(pan, p.masked, p.sha1, nullptr);
    }
    explicit_bzero(pan, sizeof pan);
    if (kind == '6') {
        std::vector<char> parsed(sizeof PrintAdditionalData);
        SSP1126ParsePaymentParameters(text(r.field48, sizeof r.field48).c_str(), parsed.data(), parsed.size());
        p.extra = parsed.data();
    } else {
        p.extra.assign(r.field48, strnlen(r.field48, sizeof r.field48));
    }
}

// An item writes nothing past its kind byte: a slot that is zero past it (as a batch's slots
// are, and stay) needs only the bytes up to it cleared.
constexpr size_t kItemEnd = offsetof(TransactionFields, originKind) + 1;

void fill_item(const ItemParts &p, char kind, SspReportItem *item) {
    memset(item, 0, kItemEnd);
    TransactionFields &o = item->f;
    memcpy(o.stan, p.stan, sizeof o.stan - 1);
    memcpy(o.terminalId, p.terminalId, sizeof o.terminalId - 1);
    memcpy(o.rrn, p.rrn, sizeof o.rrn - 1);
    memcpy(o.amount, p.amount, sizeof o.amount - 1);
    memcpy(o.cardLabel, p.cardLabel, sizeof o.cardLabel - 1);
    memcpy(o.shiftNumber, p.shiftNumber, sizeof o.shiftNumber);
    o.originKind = static_cast<uint8_t>(kind);
    FormatTime(o.field48, p.dateTime);
    memcpy(o.pan, p.masked, strnlen(p.masked, sizeof o.pan - 1));
    // The other nine fields of the answer text, each with its '*'.
    const size_t others = 1 + strlen(o.field48) + strnlen(o.shiftNumber, sizeof o.shiftNumber) + strlen(o.stan) + strlen(o.amount) +
                          strlen(o.rrn) + strlen(o.cardLabel) + strlen(o.pan) + strlen(o.terminalId) + 10;
    // The card hash, '=' and the extra text, cut to the room left.
    size_t room = sizeof o.printText - 1;
    if (SSP1126_PAGE_TEXT > others && SSP1126_PAGE_TEXT - others < room) room = SSP1126_PAGE_TEXT - others;
    const size_t hash = strnlen(p.sha1, sizeof p.sha1 - 1);
    char *out = o.printText;
    memcpy(out, p.sha1, hash < room ? hash : room);
    if (hash < room) {
        out[hash] = '=';
        const size_t left = room - hash - 1;
        memcpy(out + hash + 1, p.extra.data(), p.extra.size() < left ? p.extra.size() : left);
    }
}

// Collects items in batches and hands each full batch to the link before the next item.
class Batcher {
  public:
    Batcher(char kind, int size) : kind_(kind), size_(size > 0 ? size : 1), items_(static_cast<size_t>(size_)) {}
    // The record's item parts for a later add, its card hash from the request's.
    void take(const TransactionRecord &rec, ItemParts &parts) { take_parts(rec, kind_, parts, &hashes_); }
    // false once the link reported a cancel or a failed send: nothing more is sent.
    bool add(const TransactionRecord &rec) {
        if (stopped_) return false;
        take_parts(rec, kind_, parts_, &hashes_);
        return add(parts_);
    }
    bool add(const ItemParts &parts) {
        if (stopped_) return false;
        if (held_ == size_ && !flush(1)) return false;
        fill_item(parts, kind_, &items_[static_cast<size_t>(held_++)]);
        ++total_;
        return true;
    }
    bool flush(int more) {
        const int r = RegisterReport_SendItems(items_.data(), held_, more);
        held_ = 0;
        if (r == -6 || r == 200) stopped_ = true;
        return !stopped_;
    }
    bool stopped() const { return stopped_; }
    // ESC read at the first record of the request, then at most every quarter of a second: a
    // look at the keys without one waiting takes a while, and a request reads the journal once
    // a day. The clock is read at every 16th record only (a record takes microseconds).
    bool esc() {
        if (looked_ && (++since_look_ & 15u) != 0) return false;
        const auto now = std::chrono::steady_clock::now();
        if (looked_ && now < next_look_) return false;
        looked_ = true;
        next_look_ = now + std::chrono::milliseconds(250);
        return esc_pressed();
    }
    int total() const { return total_; }
    bool holding() const { return held_ > 0; }

  private:
    char kind_;
    int size_;
    ItemParts parts_;
    CardHashes hashes_;
    std::vector<SspReportItem> items_;  // a batch, zero when made: the first held_ are filled
    int held_ = 0;
    bool stopped_ = false;
    int total_ = 0;
    bool looked_ = false;
    uint32_t since_look_ = 0;
    std::chrono::steady_clock::time_point next_look_{};
};

// The end of a by-date or by-time request.
int finish(Batcher &b) {
    if (b.stopped()) return b.total() > 0 ? 1 : 0;
    if (b.holding()) {
        sending();
        b.flush(0);
        return 1;
    }
    not_found(50, false);
    return 0;
}

// Reads the journal newest first; want(record) selects; false when ESC ended the request.
template <class Want>
bool scan(Batcher &b, Want want) {
    const int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h < 0) return true;
    bool ok = true;
    Roller_Last(h);
    const void *at;
    while (!b.stopped() && (at = Roller_ReadView(h, sizeof(TransactionRecord))) != nullptr) {
        const TransactionRecord &rec = *static_cast<const TransactionRecord *>(at);
        if (b.esc()) {
            ok = false;
            break;
        }
        if (want(rec) && !b.add(rec)) break;
    }
    Roller_Close(h);
    if (!ok) SSP1126_CancelOp(-6);
    return ok;
}

void keep(char *dst, size_t size, const char *src) {
    memset(dst, 0, size);
    if (src) memcpy(dst, src, strnlen(src, size - 1));
}

}  // namespace

const RegisterReportKind *SSP1126ReportKind(const char *kind) {
    if (!kind || strnlen(kind, 2) != 1) return nullptr;
    for (const auto &k : kKinds)
        if (k.kind == kind[0]) return &k;
    return nullptr;
}

void SSP1126BuildReportItem(const TransactionRecord *rec, char kind, SspReportItem *item) {
    ItemParts parts;
    take_parts(*rec, kind, parts);
    memset(item, 0, sizeof *item);
    fill_item(parts, kind, item);
}

int SSP1126GetReport_ByDate(const char *kindText, const char *first, const char *last) {
    const RegisterReportKind *k = SSP1126ReportKind(kindText);
    if (!k || !first || !last || strnlen(first, 11) != 10 || strnlen(last, 11) != 10) return 0;
    keep(_Journal, sizeof _Journal, k->code);
    int y1, m1, d1, y2, m2, d2;
    const bool parsed = date_parts(first, &y1, &m1, &d1) && date_parts(last, &y2, &m2, &d2);
    if (!parsed || y1 != y2 || m1 != m2 || d2 - d1 > 5) {
        box(nullptr, nullptr, "Invalid Data", FA_INVALID_DATA);
        SSP1126_InvalidDataOp(0);
        hold(30);
        return 0;
    }
    checking();
    Batcher b(k->kind, k->byDate);
    // One walk of the journal for every day asked: the first day's items go out as they are
    // read; what the later days' items take from their records is held and they go out after the
    // walk, day by day, in the order a walk per day would give.
    const int days = d2 - d1 + 1;
    const int h = days > 0 ? Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX) : -1;
    if (h >= 0) {
        int dayNumber[6];
        for (int i = 0; i < days; ++i) dayNumber[i] = yymmdd(y1, m1, d1 + i);
        std::vector<ItemParts> later[5];
        bool esc = false;
        Roller_Last(h);
        const void *at;
        while (!b.stopped() && (at = Roller_ReadView(h, sizeof(TransactionRecord))) != nullptr) {
            const TransactionRecord &seen = *static_cast<const TransactionRecord *>(at);
            if ((esc = b.esc())) break;
            if (!selected(seen.f, _Journal)) continue;
            const int day = static_cast<int>(rd_le32(seen.f.dateNumber));
            if (day == dayNumber[0]) {
                if (!b.add(seen)) break;
                continue;
            }
            for (int i = 1; i < days; ++i)
                if (day == dayNumber[i]) {
                    later[i - 1].emplace_back();
                    b.take(seen, later[i - 1].back());
                    break;
                }
        }
        Roller_Close(h);
        for (const auto &day : later) {
            for (const ItemParts &parts : day) {
                if (esc || b.stopped()) break;
                if ((esc = b.esc())) break;
                b.add(parts);
            }
        }
        if (esc) {
            SSP1126_CancelOp(-6);
            return 0;
        }
    }
    return finish(b);
}

int SSP1126GetReport_ByTime(const char *kindText, const char *first, const char *last, const char *date) {
    keep(jrnalFromTime, sizeof jrnalFromTime, first);
    keep(jrnalToTime, sizeof jrnalToTime, last);
    keep(jrnalDate, sizeof jrnalDate, date);
    const RegisterReportKind *k = SSP1126ReportKind(kindText);
    if (!k || !first || !last || !date || strnlen(date, 11) != 10 || strnlen(first, 6) != 5 || strnlen(last, 6) != 5)
        return 0;
    keep(_JournalByTime, sizeof _JournalByTime, k->code);
    int y, m, d;
    const int day = date_parts(date, &y, &m, &d) ? yymmdd(y, m, d) : -1;
    const int fromH = digits(first, 2), fromM = digits(first + 3, 2), toH = digits(last, 2), toM = digits(last + 3, 2);
    const int from = fromH < 0 || fromM < 0 ? -1 : fromH * 60 + fromM;
    const int to = toH < 0 || toM < 0 ? -1 : toH * 60 + toM;
    checking();
    Batcher b(k->kind, k->byTime);
    bool paused = false;
    const bool going = scan(b, [&](const TransactionRecord &rec) {
        if (day < 0 || from < 0 || to < 0 || !selected(rec.f, _JournalByTime)) return false;
        if (static_cast<int>(rd_le32(rec.f.dateNumber)) != day) return false;
        const int at = bcd(rec.f.dateTime[3]) * 60 + bcd(rec.f.dateTime[4]);
        if (at < from || at > to) return false;
        if (!paused && b.total() == 1) {
            paused = true;
            VqDelayMs(200);
        }
        return true;
    });
    if (!going) return 0;
    return finish(b);
}

int SSP1126GetReport_BySerial(const char *kindText, const char *serial, const char *) {
    const RegisterReportKind *k = SSP1126ReportKind(kindText);
    if (!k || !k->bySerial) return 0;
    keep(PrintAgaian_ActionType, sizeof PrintAgaian_ActionType, k->code);
    fnTraceNumList_Reset();
    checking();
    const bool service = k->kind == '6';
    const std::string wanted = serial ? text(serial, 21) : std::string();
    // The first candidate carrying the serial: the record the answer is built from.
    TransactionRecord match;
    bool found = false;
    int listed = 0;
    const int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h >= 0) {
        static const char *const kCodes[] = {"000000", "300000", "370000", "400000", "000001", "600000", "280000"};
        TransactionRecord rec;
        Roller_Last(h);
        for (int pos = 0; listed < TRACE_LIST_MAX && Roller_Read(h, &rec, sizeof rec) == 0; ++pos) {
            bool known = rec.f.payServiceFlag == 1;
            for (const char *c : kCodes) known = known || code_is(rec.f, c);
            const bool kind = code_is(rec.f, PrintAgaian_ActionType) || (service && rec.f.payServiceFlag == 1);
            if (!known || !kind || !card_ok(rec.f)) continue;
            const std::string stan = text(rec.f.stan, sizeof rec.f.stan);
            _traceNumList[listed].title = strdup(stan.c_str());
            _traceNumList[listed].value = pos;
            ++listed;
            if (!found && stan == wanted) {
                match = rec;
                found = true;
            }
        }
        Roller_Close(h);
    }
    _traceNumList[0].count = listed;
    if (listed == 0 || !found) {
        box("Transactions", FA_TRANSACTIONS, "Not Found", FA_NOT_FOUND_SHORT, "Attention", FA_ATTENTION);
        if (listed != 0) VqDelayMs(200);
        SSP1126_SendNoTransactionOp(0);
        hold(30);
        return 0;
    }
    SspReportItem item;
    SSP1126BuildReportItem(&match, k->kind, &item);
    sending();
    const int r = RegisterReport_SendItems(&item, 1, 0);
    return r == -6 || r == 200 ? 0 : 1;
}

void SSP1126ParsePaymentParameters(const char *in, char *out, size_t size) {
    if (!out || size == 0) return;
    memset(out, 0, size);
    if (!in) return;
    std::string result;
    std::string token;
    const PaymentParameterRecord *param = nullptr;
    bool named = false;
    auto param_of = [](const std::string &name) -> const PaymentParameterRecord * {
        for (int i = 0; i < PaymentParamCount && i < PAYPARAM_CAP; ++i)
            if (text(_PaymentParam[i].name, sizeof _PaymentParam[i].name) == name) return &_PaymentParam[i];
        return nullptr;
    };
    auto list_texts = [](uint8_t id, int value, bool all) {
        std::string s;
        for (int i = 0; i < PaymentParamListCount && i < PAYPARAMLIST_CAP; ++i) {
            const ParameterListItem &it = _PaymentParamList[i];
            if (it.paramNumber != id || it.itemCode != value) continue;
            s += text(it.text, sizeof it.text);
            if (!all) return s;
            s += "\n";
        }
        return s;
    };
    auto shown = [](uint8_t id) {
        for (int i = 0; i < PaymentParamCount && i < PAYPARAM_CAP; ++i)
            if (_PaymentParam[i].paramNumber == id && _PaymentParam[i].inputType != 4) return true;
        return false;
    };
    for (const char *p = in; *p && result.size() < size; ++p) {
        if (*p == '=' && !named) {
            param = param_of(token);
            named = true;
            token.clear();
        } else if (*p == '$' && named) {
            if (param && shown(param->paramNumber)) {
                std::string value = token;
                if (param->inputType == 2) {
                    const int n = number(token.c_str(), token.size());
                    const std::string t = n >= 0 ? list_texts(param->paramNumber, n, false) : "";
                    if (!t.empty()) value = t;
                } else if (param->inputType == 7) {
                    value.clear();
                    size_t start = 0, comma;
                    while ((comma = token.find(',', start)) != std::string::npos) {
                        const int n = number(token.c_str() + start, comma - start);
                        if (n >= 0) value += list_texts(param->paramNumber, n, true);
                        start = comma + 1;
                    }
                }
                result += text(param->prompt, sizeof param->prompt) + " :" + value + "*";
            }
            param = nullptr;
            named = false;
            token.clear();
        } else {
            token += *p;
        }
    }
    memcpy(out, result.data(), result.size() < size - 1 ? result.size() : size - 1);
}

void SSP1126PaymentServiceParametersParser(const char *in) {
    SSP1126ParsePaymentParameters(in, PrintAdditionalData, sizeof PrintAdditionalData);
}
