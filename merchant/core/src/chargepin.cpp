// Prepaid charge-PIN repository: see core/chargepin.h.
#include "core/chargepin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/chargesync.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/redo.h"
#include "core/roller.h"
#include "core/termconfig.h"
#include "device/vqfile.h"
#include "mcore/calendar.h"
#include "mcore/services.h"
#include "mdevice/vqnotify.h"
#include "mui/msgbox.h"
#include "mcore/textops.h"

// In-memory copies of the lot and PIN files, oldest record first, with RpsCount and RpsCardCount
// entries in use. UpdateChargeCache rebuilds them from the files, so changing them here saves
// nothing.
ChargeRepositoryRecord Rps[CHARGE_BATCH_MAX];
ChargePinRecord RpsCard[CHARGE_PIN_MAX];
int RpsCardCount;
int RpsCount;
// The id the next batch gets. It starts at 0, so UpdateChargeCache must run before the first store
// to lift it above the ids on file.
uint32_t MaxRpsId;
// Stock per operator and per operator and amount; only PINs still for sale count.
int ChargeCount_Operator[CHARGE_OPERATORS];
int ChargeCount_Price[CHARGE_OPERATORS][CHARGE_AMOUNTS];
// Operator and amount index of the batch last passed to save_bought, -1 when not recognized.
int16_t Opr;
int16_t chAmount;
ChargeMenuItem i_ChargeList[CHARGE_OPERATORS];
ChargeMenuItem i_ChargeAmountList[CHARGE_AMOUNTS];

namespace {

constexpr int kPinSize = sizeof(ChargePinRecord);
constexpr int kBatchSize = sizeof(ChargeRepositoryRecord);
constexpr int kCodeWidth = 20;

// The position in this list is the amount index kept in every PIN record, so reordering or
// inserting values changes what stored PINs are worth. kAmountsGrouped must keep the same order.
const char *const kAmounts[7] = {"10000", "20000", "50000", "100000", "200000", "500000", "1000000"};
const char *const kAmountsGrouped[7] = {"10,000",  "20,000",  "50,000",   "100,000",
                                        "200,000", "500,000", "1,000,000"};

// Texts are kept in UTF-8 here and used in Windows-1256, like every text of the application.
std::string cp1256(const char *utf8) {
    // A character takes one byte in Windows-1256 and at least one in UTF-8, so the input length is
    // always enough room.
    std::string out(strlen(utf8), '\0');
    int n = ConvertCodePage(reinterpret_cast<const unsigned char *>(utf8),
                            static_cast<int>(out.size()),
                            reinterpret_cast<unsigned char *>(out.data()), 1);
    out.resize(static_cast<size_t>(n));
    return out;
}

struct Operator {
    int code;
    const char *fa;  // UTF-8
    const char *en;
};
// The codes are stored in PIN records and index ChargeCount_Operator. They are not consecutive, so
// a code is not a position in this table.
const Operator kOperators[4] = {{0, "ايرانسل", "Irancell"},
                                {1, "همراه اول", "MCI"},
                                {2, "رايتل", "Rightel"},
                                {4, "تولوافون", "TolvaFon"}};

bool persian() {
    return _TerminalLanguage.load() == 0;
}

// Reads a fixed-width field that may be filled to its end without a NUL.
std::string field(const char *p, size_t width) {
    return std::string(p, strnlen(p, width));
}

// The two yeh letters of Windows-1256 compare equal: hosts send either.
std::string fold_yeh(std::string s) {
    for (char &c : s)
        if (static_cast<unsigned char>(c) == 0xED) c = static_cast<char>(0xEC);
    return s;
}

// Both sides are folded before the comparison. An unknown name gives -1, which later keeps the
// PINs out of the stock counts.
int16_t operator_from_name(const std::string &name) {
    std::string n = fold_yeh(name);
    for (const Operator &o : kOperators)
        if (n == fold_yeh(cp1256(o.fa))) return static_cast<int16_t>(o.code);
    return -1;
}

void put_text(char *dst, size_t width, const std::string &s) {
    memset(dst, 0, width);
    // A text as long as the field or longer is cut to width - 1, so the last byte stays NUL.
    memcpy(dst, s.data(), s.size() < width ? s.size() : width - 1);
}

// The host's lists arrive as texts that may be absent: no text, no pieces.
std::vector<std::string> split(const char *text, char sep) {
    return text ? textops::split(text, sep) : std::vector<std::string>();
}

// Writes "j. PIN\n" lines into a receipt text of `capacity` bytes (cleared first); stops at the
// last whole line that fits with the terminating NUL.
void receipt_lines(char *text, size_t capacity, const std::vector<std::string> &pins) {
    memset(text, 0, capacity);
    size_t used = 0;
    for (size_t j = 0; j < pins.size(); ++j) {
        std::string line = std::to_string(j + 1) + ". " + pins[j] + "\n";
        if (used + line.size() + 1 > capacity) break;
        memcpy(text + used, line.data(), line.size());
        used += line.size();
    }
}

// Replaces a ring file that holds exactly one record, whole, through the crash-safe replace.
// Walks a ring oldest first; visit(h, record) returns true to stop.
template <typename Rec, typename Visit>
void walk_oldest_first(const char *name, int max, Visit visit) {
    int h = Roller_Open(name, max);
    // A file that cannot be opened looks the same as an empty one to the caller. Code that must
    // tell them apart opens the ring itself, as blank_pins_for_sale does.
    if (h < 0) return;
    Roller_First(h);
    Rec r;
    // The read leaves the index on this record, so visit can rewrite it with Roller_Update_row;
    // only afterwards does the walk step on.
    while (Roller_Read_NoInc(h, &r, sizeof r) == 0) {
        if (visit(h, r)) break;
        Roller_IncIndex_Plus(h);
    }
    Roller_Close(h);
}

bool code_matches(const ChargePinRecord &p, const std::string &code) {
    // make_pin pads stored codes to 20 characters with zeros, while lists carry them without: 1234
    // has to match sixteen zeros followed by 1234.
    return textops::without_leading_zeros(field(p.code, sizeof p.code)) == textops::without_leading_zeros(code);
}

// Marks the oldest unreported PIN with that code as reported.
void flag_one(const std::string &code) {
    walk_oldest_first<ChargePinRecord>(FN_CHARGECARD, CHARGE_PIN_MAX,
                                       [&](int h, ChargePinRecord &p) {
                                           // Skipping state 2 means that a code reported twice
                                           // marks the next PIN with the same code, if there is
                                           // one.
                                           if (p.state == 2 || !code_matches(p, code)) return false;
                                           p.state = 2;
                                           Roller_Update_row(h, &p, kPinSize);
                                           return true;
                                       });
}

// What a new batch needs, shared by the three store functions.
struct PinInput {
    std::string serial, pin, code;
};

struct BatchInput {
    std::string trace, reference, listHeader;
    uint32_t date = 0;
    // -1 means not recognized. It is stored as 0xFFFF and reads back as -1 in UpdateChargeCount.
    int16_t op = -1, amount = -1;
    uint32_t serviceIndex = 0, groupOperator = 0, serviceCode = 0;
    // Comes from the host's header in Charge_Save_GetChargeList, so it can differ from
    // pins.size(), for instance when PINs already held are left out.
    int pinCount = 0;
    std::vector<PinInput> pins;
};

// Builds a PIN record in state 0, for sale. SaleCharge moves it to 1, sold but not reported;
// reporting or withdrawing moves it to 2, after which its slot may be reused.
ChargePinRecord make_pin(const BatchInput &b, uint32_t id, const PinInput &p) {
    ChargePinRecord r;
    memset(&r, 0, sizeof r);
    // Charge_WithdrawSale compares trace and reference only in records that carry this tag.
    memcpy(r.hdr.tag, REC_TAG_V1, REC_TAG_SIZE);
    wr_le32(r.batchId, id);
    wr_le16(r.operatorCode, static_cast<uint16_t>(b.op));
    put_text(r.serial, sizeof r.serial, p.serial);
    put_text(r.pin, sizeof r.pin, p.pin);
    put_text(r.listHeader, sizeof r.listHeader, b.listHeader);
    put_text(r.trace, sizeof r.trace, b.trace);
    wr_le16(r.amountIndex, static_cast<uint16_t>(b.amount));
    std::string code = p.code.substr(0, kCodeWidth);
    PadLeft(code.c_str(), r.code, '0', kCodeWidth);
    // The zeroed buffer makes zeros follow a short reference. A long one may fill the record's
    // field without a NUL, so it is read through field() with its width.
    char ref[16] = {};
    put_text(ref, sizeof ref, b.reference);
    memcpy(r.reference, ref, sizeof r.reference);  // bytes 44-58 of the batch
    wr_le32(r.serviceIndex, b.serviceIndex);
    put_text(r.terminalId, sizeof r.terminalId, field(_TermConfig->terminalId, 9));
    wr_le32(r.groupOperator, b.groupOperator);
    wr_le32(r.serviceCode, b.serviceCode);
    return r;
}

// Stores the PINs, then the batch: -1 stored, CHARGE_REFUSED or CHARGE_FILE_ERROR.
int store_batch(const BatchInput &b) {
    // Checked before anything is written, since a write into a full ring replaces the oldest PIN,
    // which may be unsold or unreported.
    if (static_cast<int>(b.pins.size()) > Charge_GetFreeSlots()) return CHARGE_REFUSED;
    // The id is used up even when storing fails, so a later batch cannot share it with PINs
    // already written.
    uint32_t id = MaxRpsId++;
    int h = Roller_Open(FN_CHARGECARD, CHARGE_PIN_MAX);
    if (h < 0) return CHARGE_FILE_ERROR;
    bool ok = true;
    for (const PinInput &p : b.pins) {
        ChargePinRecord r = make_pin(b, id, p);
        if (Roller_Write(h, &r, kPinSize) != 0) {
            ok = false;
            break;
        }
    }
    Roller_Close(h);
    // The lot is written only after all its PINs, so no lot on file promises PINs that were never
    // stored.
    if (ok) {
        ChargeRepositoryRecord batch;
        memset(&batch, 0, sizeof batch);
        wr_le32(batch.batchId, id);
        put_text(batch.trace, sizeof batch.trace, b.trace);
        wr_le16(batch.pinCount, static_cast<uint16_t>(b.pinCount));
        // A new lot is wholly unsold. SaleCharge counts this down and sets state 2 at zero;
        // Charge_UndoSale counts it up again.
        wr_le16(batch.unsold, static_cast<uint16_t>(b.pinCount));
        batch.state = 1;
        wr_le32(batch.date, b.date);
        put_text(batch.reference, sizeof batch.reference, b.reference);
        ok = fileMng_AddToChargeRepository(&batch) == 0;
    }
    // Runs after a failure too, because some PINs may already be in the file.
    UpdateChargeCache();
    return ok ? -1 : CHARGE_FILE_ERROR;
}

// Items 1.. of a charge list: serial=PIN=code.
std::vector<PinInput> parse_items(const std::vector<std::string> &items) {
    std::vector<PinInput> out;
    // Item 0 is the list's header, which the callers take separately.
    for (size_t j = 1; j < items.size(); ++j) {
        auto parts = split(items[j].c_str(), '=');
        // Gives each item exactly three parts: a missing one becomes empty and extra ones are
        // dropped.
        parts.resize(3);
        out.push_back({parts[0], parts[1], parts[2]});
    }
    return out;
}

// Batch bought under charge service `svc`: operator and amount from the service and its group.
int save_bought(const char *list, int svc, const std::string &trace, const std::string &ref,
                uint32_t date, char *receipt, size_t receipt_size) {
    BatchInput b;
    b.trace = trace;
    b.reference = ref;
    b.date = date;
    b.serviceIndex = static_cast<uint32_t>(svc);
    // The index must lie within both the loaded count and the array's capacity. Otherwise operator
    // and amount stay -1 and the batch is still stored.
    if (svc >= 0 && svc < ChargeServiceCount && svc < CHARGESERVICE_CAP) {
        const ChargeServiceRecord &s = _ChargeServices[svc];
        for (int g = 0; g < ChargeGroupCount && g < CHARGEGROUP_CAP; ++g) {
            const ChargeGroupRecord &grp = _ChargeGroups[g];
            // The service's operator code selects the group, and the group's name then gives the
            // operator; the first matching group wins.
            if (grp.groupCode[1] != s.operatorCode) continue;
            b.op = operator_from_name(field(grp.name, sizeof grp.name));
            b.groupOperator = grp.groupCode[1];
            break;
        }
        b.amount = static_cast<int16_t>(GetChargeAmount(s.amount, sizeof s.amount));
        b.serviceCode = s.serviceCode[1];
    }
    Opr = b.op;
    chAmount = b.amount;
    auto items = split(list, ';');
    b.listHeader = items.empty() ? std::string() : items[0];
    b.pins = parse_items(items);
    b.pinCount = static_cast<int>(b.pins.size());
    std::vector<std::string> pins;
    for (auto &p : b.pins)
        pins.push_back(p.serial);
    if (receipt) receipt_lines(receipt, receipt_size, pins);
    // Comes after the receipt step, so a missing list still clears the receipt text. The result is
    // the same -1 as for a stored batch.
    if (!list || !*list) return -1;  // no list: nothing to store
    return store_batch(b);
}

// Appends whole entries to out (capacity bytes with the NUL); drops the last ';' it added.
void append_entries(char *out, int capacity, const std::vector<std::string> &entries) {
    if (!out || capacity <= 0) return;
    // New entries go after the text already in out, so the caller must pass a terminated text, or
    // an empty one to start fresh.
    size_t used = strnlen(out, static_cast<size_t>(capacity) - 1);
    out[used] = '\0';
    bool added = false;
    for (const std::string &e : entries) {
        // The 2 bytes are the ';' and the NUL. The first entry that does not fit ends the list, so
        // no entry is ever cut.
        if (used + e.size() + 2 > static_cast<size_t>(capacity)) break;
        memcpy(out + used, e.data(), e.size());
        out[used + e.size()] = ';';
        used += e.size() + 1;
        out[used] = '\0';
        added = true;
    }
    // The flag protects the caller's own text: when nothing was added, its last character must
    // stay.
    if (added) out[--used] = '\0';
}

std::string unit() {
    return persian() ? cp1256(" عدد") : std::string("#");
}

}  // namespace

// Copies trace, reference and date from the transaction and writes the receipt text back into it.
// Returns -1 when stored, else CHARGE_REFUSED or CHARGE_FILE_ERROR.
extern "C" int Charge_Save(TransactionRecord *rec, const char *list, int, int serviceIndex) {
    if (!rec) return CHARGE_FILE_ERROR;
    const char *r = reinterpret_cast<const char *>(rec->raw);
    return save_bought(list, serviceIndex, field(r + TRN_OFF_STAN, 7),
                       field(r + TRN_OFF_REFERENCE, 13), rd_le32(rec->raw + TRN_OFF_DATE_NUMBER),
                       reinterpret_cast<char *>(rec->raw + TRN_OFF_RECEIPT_TEXT),
                       TRN_LEN_RECEIPT_TEXT);
}

// Same as Charge_Save, but with the offsets of the wallet record, whose layout is separate.
extern "C" int Charge_Save_ChargeWallet(ChargeWalletRecord *rec, const char *list, int,
                                        int serviceIndex) {
    if (!rec) return CHARGE_FILE_ERROR;
    const char *r = reinterpret_cast<const char *>(rec->raw);
    return save_bought(list, serviceIndex, field(r + CW_OFF_STAN, 7),
                       field(r + CW_OFF_REFERENCE, 13), rd_le32(rec->raw + CW_OFF_DATE_NUMBER),
                       reinterpret_cast<char *>(rec->raw + CW_OFF_RECEIPT_TEXT),
                       CW_LEN_RECEIPT_TEXT);
}

// Stores a list sent by the host. The header pieces are reference, date and time, group operator,
// service code, amount, PIN count, total and operator name. Returns how many PINs of the total are
// still to come, or the error code of the failed step.
extern "C" int Charge_Save_GetChargeList(const char *header, const char *list, const char *held) {
    auto h = split(header, ';');
    // A short header leaves the missing pieces empty, which read as 0 or as not recognized below.
    h.resize(8);
    BatchInput b;
    b.reference = h[0];
    char dt[13];
    for (size_t i = 0; i < 12; ++i)
        dt[i] = i < h[1].size() && h[1][i] >= '0' && h[1][i] <= '9' ? h[1][i] : '0';
    char when[24];
    // 240131123005 becomes 2024/01/31^12:30:05. Missing or non-digit characters were replaced by 0
    // above, so the text always has its full length.
    snprintf(when, sizeof when, "20%c%c/%c%c/%c%c^%c%c:%c%c:%c%c", dt[0], dt[1], dt[2], dt[3],
             dt[4], dt[5], dt[6], dt[7], dt[8], dt[9], dt[10], dt[11]);
    b.date = static_cast<uint32_t>(GetTxnDate(when));
    b.op = operator_from_name(h[7]);
    b.amount = static_cast<int16_t>(GetChargeAmount(h[4].c_str(), static_cast<int>(h[4].size())));
    b.groupOperator = static_cast<uint32_t>(atoi(h[2].c_str()));
    b.serviceCode = static_cast<uint32_t>(atoi(h[3].c_str()));
    b.pinCount = atoi(h[5].c_str());
    int total = atoi(h[6].c_str());

    auto items = split(list, ';');
    b.listHeader = items.empty() ? std::string() : items[0];
    auto all = parse_items(items);
    auto held_codes = split(held, ';');
    // Leaves out PINs whose code, without leading zeros, begins an entry of held, so a repeated
    // list does not store them twice. A PIN without a code is always stored.
    for (const PinInput &p : all) {
        std::string code = textops::without_leading_zeros(p.code);
        bool known = false;
        for (const std::string &c : held_codes)
            known = known || (!code.empty() && c.compare(0, code.size(), code) == 0);
        if (!known) b.pins.push_back(p);
    }
    int r = store_batch(b);
    if (r != -1) return r;
    // The last id moves on only after the PINs are stored. It comes from the whole list, PINs
    // already held included, so it advances even when nothing new was stored.
    if (!all.empty()) {
        char last[CHARGE_LASTID_SIZE] = {};
        put_text(last, sizeof last, all.back().code);
        if (fileMng_UpdateLastChargeId(last, sizeof last) != 1) return CHARGE_FILE_ERROR;
    }
    // A total of 50 with 20 items in this list gives 30 left.
    return total - static_cast<int>(all.size());
}

extern "C" int Charge_GetFreeSlots(void) {
    int h = Roller_Open(FN_CHARGECARD, CHARGE_PIN_MAX);
    // With no access to the file there is no room, so store_batch refuses any list that has PINs.
    if (h < 0) return 0;
    int held = Roller_Count(h);
    int free_slots = CHARGE_PIN_MAX - held;
    // Past the free slots a new PIN overwrites the oldest: only reported PINs may go.
    Roller_First(h);
    // Counts the unbroken run of state 2 at the old end. In a full ring whose three oldest PINs
    // are reported and whose fourth is for sale, the result is 3, however many reported PINs
    // follow.
    ChargePinRecord p;
    while (Roller_Read_Forward(h, &p, kPinSize) == 0 && p.state == 2)
        ++free_slots;
    Roller_Close(h);
    return free_slots;
}

namespace {

// Finds the PIN that `sold` names (code and serial; in state `want_state`, any state for -1), lets
// `pin_step` change it, then lets `lot_step` change the lot it came from (same batch id and trace);
// each record is written back when its step returns true. False when no PIN matched.
template <class PinStep, class LotStep>
bool change_pin_and_lot(const ChargePinRecord *sold, int want_state, PinStep pin_step, LotStep lot_step) {
    bool found = false;
    uint32_t batch = 0;
    std::string trace;
    walk_oldest_first<ChargePinRecord>(FN_CHARGECARD, CHARGE_PIN_MAX, [&](int h, ChargePinRecord &p) {
        // Code and serial are compared over their full widths, so sold must be a copy of a stored
        // record with its zero padding.
        if ((want_state >= 0 && p.state != want_state) || strncmp(p.code, sold->code, sizeof p.code) != 0 ||
            strncmp(p.serial, sold->serial, sizeof p.serial) != 0)
            return false;
        if (pin_step(p)) Roller_Update_row(h, &p, kPinSize);
        found = true;
        // Taken from the PIN on file, not from sold, so the caller's copy need not have the right
        // batch id or trace.
        batch = rd_le32(p.batchId);
        trace = field(p.trace, sizeof p.trace);
        return true;
    });
    if (!found) return false;
    walk_oldest_first<ChargeRepositoryRecord>(FN_CHARGEREPOSITORY, CHARGE_BATCH_MAX,
                                              [&](int h, ChargeRepositoryRecord &r) {
                                                  if (rd_le32(r.batchId) != batch ||
                                                      field(r.trace, sizeof r.trace) != trace)
                                                      return false;
                                                  if (lot_step(r)) Roller_Update_row(h, &r, kBatchSize);
                                                  return true;
                                              });
    // True tells that the PIN was found, even if its lot no longer is.
    return true;
}

}  // namespace

// Marks a PIN as sold, takes it off its lot's stock, and asks for a sync once too many sales are
// unreported. The result is 0 even when no PIN matched.
extern "C" int SaleCharge(int, const ChargePinRecord *sold) {
    if (!sold) return 0;
    change_pin_and_lot(
        sold, -1,
        [&](ChargePinRecord &p) {
            p.state = 1;
            memcpy(p.saleValue, sold->saleValue, sizeof p.saleValue);
            return true;
        },
        [](ChargeRepositoryRecord &r) {
            uint16_t left = rd_le16(r.unsold);
            // Keeps the unsigned count from wrapping from 0 to 65535; false also avoids a needless
            // write.
            if (left == 0) return false;
            wr_le16(r.unsold, --left);
            if (left == 0) {
                r.state = 2;
                r.zero37 = 0;
            }
            return true;
        });
    UpdateChargeCache();
    // Counted from the file after the sale, so this PIN is included.
    int not_synced = Charge_GetCountNotSynced();
    if (not_synced > CHARGE_SYNC_LIMIT) {
        fnSyncChargeMulti_Start_GetChargeList(not_synced);
        char unsent[CHARGE_UNSENT_SIZE];
        // An unsent list on file after the sync call is what brings up the reminder to the
        // operator.
        if (fileMng_ReadLastNotSendedChargeId(unsent, sizeof unsent) == 1) {
            NotificationAction(4);
            if (persian())
                MSG_Generator(cp1256("لطفا همگام سازي").c_str(), cp1256("انجام شود").c_str(),
                              nullptr, cp1256("پيام:").c_str(), 0, 2);
            else
                MSG_Generator("please do", "Synchronization", nullptr, "Message:", 0, 2);
        }
    }
    return 0;
}

// Reverses SaleCharge for a PIN in state 1 only. A PIN already reported as sold is not put back on
// sale, and the result is then -1.
extern "C" int Charge_UndoSale(const ChargePinRecord *sold) {
    if (!sold) return -1;
    const bool found = change_pin_and_lot(
        sold, 1,
        [](ChargePinRecord &p) {
            p.state = 0;
            memset(p.saleValue, 0, sizeof p.saleValue);
            return true;
        },
        [](ChargeRepositoryRecord &r) {
            const uint16_t left = rd_le16(r.unsold);
            // The stock must never exceed the lot's size.
            if (left >= rd_le16(r.pinCount)) return false;
            wr_le16(r.unsold, static_cast<uint16_t>(left + 1));
            // Reopens a lot that SaleCharge closed when its last PIN was sold.
            r.state = 1;
            return true;
        });
    UpdateChargeCache();
    return found ? 0 : -1;
}

namespace {

// Takes off sale the PINs still for sale (state 0) that `which` picks: each such row becomes an
// empty record of state 2, so no PIN text stays behind. -1 when the PIN file cannot be opened,
// else 1 when every write went through and 0 when one did not.
template <class Pick>
int blank_pins_for_sale(Pick which) {
    int h = Roller_Open(FN_CHARGECARD, CHARGE_PIN_MAX);
    if (h < 0) return -1;
    bool ok = true;
    Roller_First(h);
    ChargePinRecord p;
    while (Roller_Read_NoInc(h, &p, kPinSize) == 0) {
        // Sold PINs are kept, because their codes still have to be reported.
        if (p.state == 0 && which(p)) {
            ChargePinRecord blank;
            memset(&blank, 0, sizeof blank);
            // State 2 lets Charge_GetFreeSlots count the slot as reusable. Leaving 0 would put an
            // empty PIN on sale.
            blank.state = 2;
            // The update stands before ok, so the remaining rows are still blanked after one write
            // has failed.
            ok = Roller_Update_row(h, &blank, kPinSize) == 0 && ok;
        }
        Roller_IncIndex_Plus(h);
    }
    Roller_Close(h);
    // The last record read may hold a PIN; unlike memset, explicit_bzero is not optimized away.
    explicit_bzero(&p, sizeof p);
    return ok ? 1 : 0;
}

}  // namespace

// Takes back what one sale delivered: its unsold PINs are blanked and its lots closed. PINs of it
// that were already sold on stay as they are.
extern "C" int Charge_WithdrawSale(const char *trace, const char *reference) {
    const std::string t = trace ? field(trace, 7) : std::string();
    const std::string ref = reference ? textops::without_leading_zeros(field(reference, 13)) : std::string();
    // An empty trace would match records without one, so nothing is touched.
    if (t.empty()) return 0;
    auto same_sale = [&](const char *ptrace, size_t twidth, const char *pref, size_t rwidth) {
        // Trace alone decides when no reference is given. References are compared without leading
        // zeros, so 000000001234 equals 1234.
        return field(ptrace, twidth) == t && (ref.empty() || textops::without_leading_zeros(field(pref, rwidth)) == ref);
    };
    const int pins = blank_pins_for_sale([&](const ChargePinRecord &p) {
        return memcmp(p.hdr.tag, REC_TAG_V1, REC_TAG_SIZE) == 0 &&
               same_sale(p.trace, sizeof p.trace, p.reference, sizeof p.reference);
    });
    // A PIN file that is not there holds nothing of the sale.
    bool ok = pins == 1 || (pins < 0 && Vqfexist(FN_CHARGECARD) != 0);
    // The sale's lot has nothing left to sell.
    walk_oldest_first<ChargeRepositoryRecord>(FN_CHARGEREPOSITORY, CHARGE_BATCH_MAX, [&](int hr, ChargeRepositoryRecord &r) {
        if (!same_sale(r.trace, sizeof r.trace, r.reference, sizeof r.reference) || r.state == 2) return false;
        wr_le16(r.unsold, 0);
        r.state = 2;
        ok = Roller_Update_row(hr, &r, kBatchSize) == 0 && ok;
        // Goes on to the end, because more than one lot can belong to the sale.
        return false;
    });
    UpdateChargeCache();
    return ok ? 0 : CHARGE_FILE_ERROR;
}

extern "C" int Charge_DropStock(void) {
    // Picks every row, but blank_pins_for_sale still spares the sold PINs that wait to be
    // reported.
    const int pins = blank_pins_for_sale([](const ChargePinRecord &) { return true; });
    if (pins < 0) return CHARGE_FILE_ERROR;
    const bool ok = pins == 1;
    // The lots and the last id go after the PINs: a stop before leaves a stock the next refused
    // list drops again.
    // (a file that is not there is as good as deleted).
    if (ok) {
        fileMng_RemoveChargeRepository();
        fileMng_RemoveLastChargeId();
    }
    UpdateChargeCache();
    return ok ? 0 : CHARGE_FILE_ERROR;
}

// Marks one PIN as reported. The result is 0 even when the code is null or unknown.
extern "C" int FlagCharge(const char *code) {
    if (code) flag_one(code);
    UpdateChargeCache();
    return 0;
}

extern "C" int FlagSendedCharge(const char *codes, int first) {
    auto items = split(codes, ';');
    // first skips leading items, such as a header; a negative value counts as 0.
    for (size_t i = first > 0 ? static_cast<size_t>(first) : 0; i < items.size(); ++i) {
        // Keeps the part before '=', which fits entries like those of Charge_GetPrintedList. An
        // item without '=' is used whole.
        std::string code = items[i].substr(0, items[i].find('='));
        if (!code.empty()) flag_one(code);
    }
    UpdateChargeCache();
    return 0;
}

// Reads the file rather than RpsCard, so it is right even before the cache is refreshed.
extern "C" int Charge_GetCountNotSynced(void) {
    int n = 0;
    walk_oldest_first<ChargePinRecord>(FN_CHARGECARD, CHARGE_PIN_MAX, [&](int, ChargePinRecord &p) {
        n += p.state == 1;
        return false;
    });
    return n;
}

// Appends the sold but unreported PINs to out as code=reference=terminal, separated by ';' and
// oldest first. Entries that do not fit are left out and stay in state 1.
extern "C" int Charge_GetPrintedList(char *out, int capacity) {
    std::vector<std::string> entries;
    int h = Roller_Open(FN_CHARGECARD, CHARGE_PIN_MAX);
    if (h < 0) return -1;
    Roller_First(h);
    ChargePinRecord p;
    while (Roller_Read_Forward(h, &p, kPinSize) == 0)
        if (p.state == 1)
            entries.push_back(textops::without_leading_zeros(field(p.code, sizeof p.code)) + "=" +
                              field(p.reference, sizeof p.reference) + "=" +
                              field(p.terminalId, sizeof p.terminalId));
    append_entries(out, capacity, entries);
    return Roller_Close(h);
}

// Lists the codes that Charge_GetPrintedList leaves out. A file that cannot be opened gives 0
// here, with nothing appended.
extern "C" int Charge_GetIdRepository(char *out, int capacity) {
    std::vector<std::string> entries;
    walk_oldest_first<ChargePinRecord>(FN_CHARGECARD, CHARGE_PIN_MAX, [&](int, ChargePinRecord &p) {
        if (p.state != 1) entries.push_back(textops::without_leading_zeros(field(p.code, sizeof p.code)));
        return false;
    });
    append_entries(out, capacity, entries);
    return 0;
}

extern "C" int Charge_AddNotSendedFile(void) {
    // Must start empty, since Charge_GetPrintedList appends to what it finds.
    char text[CHARGE_UNSENT_SIZE] = {};
    Charge_GetPrintedList(text, sizeof text);
    if (text[0] == '\0') {
        // The old list has to go, or SaleCharge would still find it and show the sync reminder.
        Redo_RemoveFile(FN_NOTSENDEDCHARGEID);
        return 0;
    }
    return fileMng_UpdateLastNotSendedChargeId(text, sizeof text) == 1 ? 0 : CHARGE_FILE_ERROR;
}

// Appends the saved unsent list to out, which must be terminated and have room for
// CHARGE_UNSENT_SIZE more characters and a NUL. Returns 0 with out unchanged when there is no
// list.
extern "C" int Check_GetlastNotPrintedList(char *out) {
    char text[CHARGE_UNSENT_SIZE];
    if (!out || fileMng_ReadLastNotSendedChargeId(text, sizeof text) != 1) return 0;
    // The file's text may fill the buffer without a NUL, hence the bounded length here and the
    // explicit NUL below.
    size_t n = strnlen(text, sizeof text);
    if (n == 0) return 0;
    size_t used = strlen(out);
    memcpy(out + used, text, n);
    out[used + n] = '\0';
    return 1;
}

// Call this after every change to the PIN or lot file; the menus and stock counts read only these
// copies.
extern "C" void UpdateChargeCache(void) {
    memset(Rps, 0, sizeof Rps);
    memset(RpsCard, 0, sizeof RpsCard);
    RpsCardCount = RpsCount = 0;
    walk_oldest_first<ChargePinRecord>(FN_CHARGECARD, CHARGE_PIN_MAX, [&](int, ChargePinRecord &p) {
        RpsCard[RpsCardCount++] = p;
        // Stops when the array is full, which keeps the next write in bounds.
        return RpsCardCount == CHARGE_PIN_MAX;
    });
    uint32_t next = 0;
    walk_oldest_first<ChargeRepositoryRecord>(FN_CHARGEREPOSITORY, CHARGE_BATCH_MAX,
                                              [&](int, ChargeRepositoryRecord &r) {
                                                  Rps[RpsCount++] = r;
                                                  uint32_t id = rd_le32(r.batchId);
                                                  if (id + 1 > next) next = id + 1;
                                                  return RpsCount == CHARGE_BATCH_MAX;
                                              });
    // Only ever raised: lots dropped during this run must not bring their ids back into use.
    if (next > MaxRpsId) MaxRpsId = next;
    UpdateChargeCount();
}

// Works on RpsCard alone, so the cache has to be loaded first.
extern "C" void UpdateChargeCount(void) {
    memset(ChargeCount_Operator, 0, sizeof ChargeCount_Operator);
    memset(ChargeCount_Price, 0, sizeof ChargeCount_Price);
    for (int i = 0; i < RpsCardCount; ++i) {
        const ChargePinRecord &p = RpsCard[i];
        int16_t op = static_cast<int16_t>(rd_le16(p.operatorCode));
        int16_t am = static_cast<int16_t>(rd_le16(p.amountIndex));
        // Besides PINs not for sale, this drops those with operator or amount -1, which would
        // index outside the tables.
        if (p.state != 0 || op < 0 || op >= CHARGE_OPERATORS || am < 0 || am >= CHARGE_AMOUNTS)
            continue;
        ChargeCount_Operator[op]++;
        ChargeCount_Price[op][am]++;
    }
}

extern "C" int Charge_OperatorOfTitle(const char *title, int width) {
    if (!title || width <= 0) return -1;
    return operator_from_name(field(title, static_cast<size_t>(width)));
}

extern "C" int CreateOperatorsMenu(void) {
    // The sync call comes before the reload, so the menu counts the stock as the file holds it
    // afterwards.
    fnSyncChargeMulti_Start_GetChargeList(Charge_GetCountNotSynced());
    UpdateChargeCache();
    memset(i_ChargeList, 0, sizeof i_ChargeList);
    int n = 0;
    for (const Operator &o : kOperators) {
        int stock = ChargeCount_Operator[o.code];
        if (stock <= 0) continue;
        std::string text = (persian() ? cp1256(o.fa) : std::string(o.en)) + "    " +
                           std::to_string(stock) + unit();
        put_text(i_ChargeList[n].text, sizeof i_ChargeList[n].text, text);
        i_ChargeList[n].code = static_cast<int16_t>(o.code);
        ++n;
    }
    // Every row carries the number of rows, known only once the list is complete.
    for (int i = 0; i < n; ++i)
        i_ChargeList[i].count = static_cast<int16_t>(n);
    return n == 0 ? 255 : 0;
}

// Lists the amounts in stock for one operator. It uses the counts as they stand, so
// CreateOperatorsMenu or another cache refresh must come first.
extern "C" int CreateChargeAmountMenu(int operatorCode) {
    memset(i_ChargeAmountList, 0, sizeof i_ChargeAmountList);
    if (operatorCode < 0 || operatorCode >= CHARGE_OPERATORS) return 255;
    int n = 0;
    for (int a = 0; a < 7; ++a) {
        int stock = ChargeCount_Price[operatorCode][a];
        if (stock <= 0) continue;
        char label[64] = {};
        int width = GetChargeAmountString(label, a);
        std::string l(label);
        // Pads or cuts the label to a width that is the same in both languages: 10,000Rls has 9
        // characters and gets 2 spaces to reach 11.
        l.resize(static_cast<size_t>(width), ' ');
        std::string text = l + " " + std::to_string(stock) + unit();
        put_text(i_ChargeAmountList[n].text, sizeof i_ChargeAmountList[n].text, text);
        i_ChargeAmountList[n].code = static_cast<int16_t>(a);
        ++n;
    }
    for (int i = 0; i < n; ++i)
        i_ChargeAmountList[i].count = static_cast<int16_t>(n);
    return n > 0 ? 4 : 255;
}

// Matches the whole text exactly: 10000 gives 0, but 010000 or 10,000 gives -1.
extern "C" int GetChargeAmount(const char *text, int len) {
    if (!text || len <= 0) return -1;
    std::string t(text, strnlen(text, static_cast<size_t>(len)));
    for (int i = 0; i < 7; ++i)
        if (t == kAmounts[i]) return i;
    return -1;
}

// out needs 8 bytes, for 1000000 and its NUL. An index outside the list gives an empty text.
extern "C" void GetChargeAmountValue(int index, char *out) {
    if (!out) return;
    strcpy(out, index >= 0 && index < 7 ? kAmounts[index] : "");
}

// Returns the column width for the menu, not the label's length: 10,000 gives 6 + 5 = 11. out may
// be null when only the width is wanted.
extern "C" int GetChargeAmountString(char *out, int index) {
    if (index < 0 || index >= 7) return -1;
    std::string label = std::string(kAmountsGrouped[index]) +
                        (persian() ? cp1256(" ريالي") : std::string("Rls"));
    if (out) strcpy(out, label.c_str());
    return static_cast<int>(strlen(kAmountsGrouped[index])) + 5;
}

extern "C" int CheckForRemainingMultiCharge(int, int, int, int) {
    return 0;
}
