// Field-by-field decoder of the catalogue's data files.
#include "core/posdat.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "core/chargepin.h"
#include "core/filemng.h"
#include "core/fileroller.h"
#include "mcore/trnrecord.h"

namespace posdat {
namespace {

// Turns the raw bytes of a data file into readable text. catalogue ties each file name to a file
// kind and a record layout; decode looks the name up, works out from the kind where the records
// start and in which order to show them, and hands each one to record, which prints it field by
// field. The kinds in this enum decide how field renders the bytes and whether a value is hidden
// unless secrets are asked for. The output is appended to the caller's string.
enum class K {
    Text,   // NUL-terminated text inside the field
    Chars,  // fixed characters without a NUL
    U8,
    Le16,
    Le32,
    S32,  // signed little-endian 32-bit
    Be16,
    Bcd6,  // BCD date-time
    Ipv4,  // four bytes in dotted order
    Hex,
    HexRows,  // a large opaque area: 16-byte rows, all-zero rows left out
    SecretText,
    SecretHex,
    Texts,  // an area of NUL-separated texts: each non-empty one with its offset in the area
    Pan,  // a card number: masked (first 6, "-**-", last 4) unless secrets are shown
    Unused,  // shown only when not zero
};

// One printed line or block: len bytes at off, counted from the start of the record and not from
// an enclosing struct. kind alone decides whether the value is hidden, so a field that holds a
// secret must get SecretText, SecretHex or Pan.
struct Field {
    std::string name;
    size_t off;
    size_t len;
    K kind;
};

// Fields print in the order listed, and bytes that no field covers are not printed at all. Listing
// the gaps as Unused makes data that turns up in one visible. size is also the step between
// records in lists and rings.
struct Layout {
    const char *type;
    size_t size;
    std::vector<Field> fields;
};

// Takes name, offset and length from the struct member itself, so a layout follows when a member
// moves or grows. The null pointer is not dereferenced, since sizeof does not evaluate its
// operand. T must name the record type wherever the macro is used.
#define FLD(T, m, k)                                        \
    Field {                                                 \
#m, offsetof(T, m), sizeof(((T *)nullptr)->m), K::k \
    }
// The common start of a record: the tag, then the rest of the header, which shows up only when it
// is not zero.
#define HDR(T) FLD(T, hdr.tag, Text), FLD(T, hdr.unused, Unused)
// The layout of record type Type: its name, its size and the fields given, which call it T.
#define LAYOUT(Type, ...)                               \
    [] {                                                \
        using T = Type;                                 \
        return Layout{#Type, sizeof(T), {__VA_ARGS__}}; \
    }()

// The fields of a NetProfile embedded in a larger record. Their offsets start out relative to the
// profile and are then shifted by base, so one list serves both lan and wifi, with names such as
// lan.ip and wifi.ip.
std::vector<Field> net_fields(const char *prefix, size_t base) {
    std::vector<Field> v = {
        FLD(NetProfile, enabled, U8),     FLD(NetProfile, routerKind, U8),
        FLD(NetProfile, connectWait, U8), FLD(NetProfile, tmsRoute, U8),
        FLD(NetProfile, hostAddr, Text),  FLD(NetProfile, hostPort, Text),
        FLD(NetProfile, addrMode, Le16),  FLD(NetProfile, ip, Text),
        FLD(NetProfile, mask, Text),      FLD(NetProfile, gateway, Text),
    };
    for (auto &f : v) {
        f.name = std::string(prefix) + "." + f.name;
        f.off += base;
    }
    return v;
}

// Built in steps instead of with LAYOUT, because the two network profiles have to be spliced in
// between single fields. Each field carries its own offset, so the order here affects the order of
// the output and not which bytes are read.
Layout term_config() {
    using T = TerminalConfig;
    Layout l{"TerminalConfig", sizeof(T), {HDR(T)}};
    auto add = [&](std::vector<Field> v) { l.fields.insert(l.fields.end(), v.begin(), v.end()); };
    add({FLD(T, dialEnabled, U8), FLD(T, dialPhone1, Text), FLD(T, dialPhone2, Text),
         FLD(T, unused53, Unused), FLD(T, modemSpeed, Le16), FLD(T, dialMethod, Le16),
         FLD(T, networkCode, Text), FLD(T, networkCode2, Text)});
    add(net_fields("lan", offsetof(T, lan)));
    add({FLD(T, lanDialEnabled, U8), FLD(T, lanDialPreferred, U8), FLD(T, gprsEnabled, U8),
         FLD(T, simSlot, U8), FLD(T, apnInUse, Text), FLD(T, apnChosen, Text),
         FLD(T, gprsSettingsKind, U8), FLD(T, gprsHostAddr, Text), FLD(T, unused258, Unused),
         FLD(T, gprsHostPort, Text), FLD(T, unused280, Unused), FLD(T, gprsInfoText, Text)});
    add(net_fields("wifi", offsetof(T, wifi)));
    add({FLD(T, dualEnabled, U8),
         FLD(T, dualPreferred, U8),
         FLD(T, activeHostAddr, Text),
         FLD(T, activeHostPort, Text),
         FLD(T, activePreferred, U8),
         FLD(T, activeRouterKind, U8),
         FLD(T, activeConnectWait, U8),
         FLD(T, unused409, Unused),
         FLD(T, activeAddrMode, Le16),
         FLD(T, activeIp, Text),
         FLD(T, activeMask, Text),
         FLD(T, activeGateway, Text),
         FLD(T, PcPosProtocol, U8),
         FLD(T, PcPosMedium, U8),
         FLD(T, pcposAddr, Text),
         FLD(T, pcposPort, Text),
         FLD(T, pcposAddrMode, Le16),
         FLD(T, pcposIp, Text),
         FLD(T, pcposMask, Text),
         FLD(T, pcposGateway, Text),
         FLD(T, accountMode, U8),
         FLD(T, unused535, Unused),
         FLD(T, freePurchase, Le16),
         FLD(T, ackEnable, Le16),
         FLD(T, ackConfigured, Le16),
         FLD(T, pcposPrintBarcode, Le16),
         FLD(T, freePaymentService, Le16),
         FLD(T, scaleModel, Le16),
         FLD(T, amountBeep, Le16),
         FLD(T, sspHandshake, Le16),
         FLD(T, pcposPermission, U8),
         FLD(T, sspAuthName, Text),
         FLD(T, balanceAccess, U8),
         FLD(T, billAccess, U8),
         FLD(T, pinChargeAccess, U8),
         FLD(T, unused576, Unused),
         FLD(T, topupChargeAccess, U8),
         FLD(T, buyAccess, U8),
         FLD(T, reportAccess, U8),
         FLD(T, mciBillAccess, U8),
         FLD(T, tciBillAccess, U8),
         FLD(T, sendChargePinAccess, U8),
         FLD(T, unused583, Unused),
         FLD(T, connectionType, U8),
         FLD(T, terminalId, Text),
         FLD(T, terminalNetwork, Le16),
         FLD(T, merchantPassword, SecretText),
         FLD(T, messageMode, U8),
         FLD(T, unused603, Unused),
         FLD(T, sendPeriod, Text),
         FLD(T, currency, Le16),
         FLD(T, firstSerial, Text),
         FLD(T, batchNumber, Text),
         FLD(T, autoSettlement, Le16),
         FLD(T, shiftManagement, Le16),
         FLD(T, acquirerId, Text),
         FLD(T, supportPhone, Text),
         FLD(T, receiptBarcode, Le16),
         FLD(T, language, U8),
         FLD(T, unused657, Unused),
         FLD(T, failBeep, Le16),
         FLD(T, barcodeScanner, Le16),
         FLD(T, barcodePort, Le16),
         FLD(T, merchantReceipt, U8),
         FLD(T, externalPinPad, U8),
         FLD(T, merchantPwdFailures, Le16),
         FLD(T, supervisorPwdFailures, Le16),
         FLD(T, soundLevel, U8),
         FLD(T, provinceBills, U8),
         FLD(T, quickAccess, U8),
         FLD(T, unused673, Unused),
         FLD(T, quickAccessParam, S32),
         FLD(T, multiPurchase, U8),
         FLD(T, multiPurchaseMax, Text),
         FLD(T, receiptDigits, U8),
         FLD(T, multiPurchaseId, U8),
         FLD(T, acquiringInstId, Text),
         FLD(T, topupNationalCode, U8),
         FLD(T, powerKey, U8),
         FLD(T, switchProfile, U8),
         FLD(T, qrPayment, U8),
         FLD(T, merchantLockStart, Chars),
         FLD(T, merchantLocked, U8),
         FLD(T, keepBillIds, U8),
         FLD(T, field63Selector, Text),
         FLD(T, resetPinFailures, U8),
         FLD(T, resetPinFailDate, Hex),
         FLD(T, unused763, Unused),
         FLD(T, paymentService13, U8),
         FLD(T, wallet371000, U8),
         FLD(T, wallet390000, U8),
         FLD(T, wallet340000, U8),
         FLD(T, failReceipt, U8),
         FLD(T, unused770, Unused)});
    return l;
}

Layout tms_link() {
    using T = TmsLinkSettings;
    Layout l{"TmsLinkSettings",
             sizeof(T),
             {HDR(T), FLD(T, dialSettingsType, U8), FLD(T, dialNumber, Text), FLD(T, dialAddr, Text),
              FLD(T, dialPort, Text)}};
    const std::pair<const char *, size_t> groups[] = {{"internet", offsetof(T, internet)},
                                                      {"wan", offsetof(T, wan)},
                                                      {"apnIrancell", offsetof(T, apnIrancell)},
                                                      {"apnMci", offsetof(T, apnMci)},
                                                      {"apnTolvafon", offsetof(T, apnTolvafon)}};
    for (auto &[name, base] : groups) {
        const std::string p = std::string(name) + ".";
        // The groups share one struct, so an offset is the group's place in the record plus the
        // member's place in TmsServerGroup. The lengths 1, 16 and 6 are written out, so they must
        // be changed by hand if that struct changes.
        l.fields.push_back({p + "settingsType", base + offsetof(TmsServerGroup, settingsType), 1, K::U8});
        l.fields.push_back({p + "addr", base + offsetof(TmsServerGroup, addr), 16, K::Text});
        l.fields.push_back({p + "port", base + offsetof(TmsServerGroup, port), 6, K::Text});
    }
    l.fields.insert(l.fields.end(), {FLD(T, netAddr, Text), FLD(T, netPort, Text), FLD(T, wifiAddr, Text),
                                     FLD(T, wifiPort, Text)});
    return l;
}

Layout wallet() {
    using T = WalletRecord;
    Layout l{"WalletRecord", sizeof(T), {HDR(T), FLD(T, text1, Text), FLD(T, text2, Text)}};
    // Each value is a four-byte signed number, so values[3] lies 4 * 3 = 12 bytes into the array.
    for (int k = 0; k < 8; ++k)
        l.fields.push_back(
            {"values[" + std::to_string(k) + "]", offsetof(T, values) + 4 * k, 4, K::S32});
    l.fields.push_back(FLD(T, count, Le32));
    return l;
}

// dateTime is printed from its first six bytes; the four after them are a separate Unused field,
// so they appear only when something is in them. pan is masked and printText is split into its
// separate texts.
Layout journal() {
    using T = TransactionFields;
    return Layout{"TransactionRecord", sizeof(T),
                  {HDR(T), FLD(T, mti, Text), FLD(T, stan, Text), FLD(T, terminalId, Text),
                   FLD(T, approval, Text), FLD(T, rrn, Text), FLD(T, procCode, Text),
                   FLD(T, amount, Text), FLD(T, f6Amount, Text), FLD(T, settledAmount, Text),
                   FLD(T, printText, Texts), FLD(T, field48, Text), FLD(T, purchaseIdTitleFa, Text),
                   FLD(T, purchaseIdTitleEn, Text), FLD(T, purchaseId, Text), FLD(T, dateTime, Bcd6),
                   {"dateTime.rest", offsetof(T, dateTime) + 6, 4, K::Unused}, FLD(T, pan, Pan),
                   FLD(T, cardLabel, Text), FLD(T, settleAccount, Text), FLD(T, respCode, Chars),
                   FLD(T, zero2250, Unused), FLD(T, dateNumber, Le32), FLD(T, chargeIndex, Le16),
                   FLD(T, zero2258, Unused), FLD(T, payServiceIndex, S32), FLD(T, shiftNumber, Chars),
                   FLD(T, billType, Text), FLD(T, originKind, U8), FLD(T, receiptVariant, U8),
                   FLD(T, subtitle, Text), FLD(T, amount05, Text), FLD(T, amount41, Text),
                   FLD(T, field47, Chars), FLD(T, purchaseMids, HexRows), FLD(T, zero4403, Unused),
                   FLD(T, purchaseCount, Le32), FLD(T, purchaseIdKind, S32), FLD(T, payGroupId, Le32),
                   FLD(T, payServiceId, Le32), FLD(T, payServiceType, U8), FLD(T, zero4421, Unused),
                   FLD(T, purchaseFlow, Le32), FLD(T, payServiceFlag, U8),
                   FLD(T, amountBeforeSubsidy, Text), FLD(T, subsidyAmount, Text),
                   FLD(T, subsidyRef, Text)}};
}

Layout wallet_journal() {
    using T = ChargeWalletFields;
    return Layout{"ChargeWalletRecord", sizeof(T),
                  {HDR(T), FLD(T, zero20, Unused), FLD(T, mti, Text), FLD(T, stan, Text),
                   FLD(T, terminalId, Text), FLD(T, approval, Text), FLD(T, rrn, Text),
                   FLD(T, procCode, Text), FLD(T, amount, Text), FLD(T, f6Amount, Text),
                   FLD(T, dateTime, Bcd6), {"dateTime.rest", offsetof(T, dateTime) + 6, 4, K::Unused},
                   FLD(T, field47, Chars), FLD(T, zero125, Unused), FLD(T, respCode, Chars),
                   FLD(T, printText, Texts), FLD(T, field48, Text), FLD(T, zero1407, Unused),
                   FLD(T, chargeIndex, Le16), FLD(T, zero1410, Unused), FLD(T, payServiceIndex, S32),
                   FLD(T, zero1416, Unused), FLD(T, dateNumber, Le32), FLD(T, reportCategory, U8),
                   FLD(T, zero1425, Unused), FLD(T, footerFlag, Le32), FLD(T, purchaseCount, Le32),
                   FLD(T, pan, Pan), FLD(T, cardLabel, Text)}};
}

// Ring: a 2-byte count, then the slots. Roller: the circular files' 12-byte header {capacity,
// record size, next write offset}, then the records, wrapping to the first slot when full.
enum class FileKind { Single, List, Ring, Roller };

// name is a borrowed pointer, so it must stay valid as long as the catalogue, which lasts until
// the program ends. String constants do.
struct FileDesc {
    const char *name;
    FileKind kind;
    Layout layout;
};

// F23.DAT: the id of the last charge-list item received.
struct LastChargeIdRecord {
    char id[CHARGE_LASTID_SIZE];
};
static_assert(sizeof(LastChargeIdRecord) == 50, "F23.DAT holds one 50-byte record");

// Built on the first call, once even if several threads make it, and not changed afterwards, so
// decode can hold a pointer to an entry. The order of the entries is the order known_files
// returns.
const std::vector<FileDesc> &catalogue() {
    static const std::vector<FileDesc> files = [] {
        std::vector<FileDesc> v;
        // The layout comes in by value and is moved into the entry. A temporary is therefore not
        // copied, while a named layout, such as the serial number one used for two files, is
        // copied and can be passed again.
        auto single = [&](const char *n, Layout l) {
            v.push_back({n, FileKind::Single, std::move(l)});
        };
        auto list = [&](const char *n, Layout l) {
            v.push_back({n, FileKind::List, std::move(l)});
        };
        // Both keys are SecretHex, so without secrets just the sizes of the fields are printed.
        single(FN_KEYS,
               LAYOUT(KeyFileRecord, FLD(T, macKey, SecretHex), FLD(T, pinKey, SecretHex)));
        single(FN_TERMCONFIG, term_config());
        {
            Layout l = LAYOUT(SerialNumberRecord, FLD(T, digits, Text));
            single(FN_TRNSERIAL, l);
            single(FN_CONFIGSERIAL, l);
        }
        // The body has no named fields and is printed as hex rows. The three lengths add up to the
        // whole struct: the tag, the remainder of RecordHeader, and everything from there to
        // sizeof(T).
        single(
            FN_POSAUTH,
            LAYOUT(PosAuthorization, {"tag", 0, REC_TAG_SIZE, K::Text},
                   {"unused", REC_TAG_SIZE, sizeof(RecordHeader) - REC_TAG_SIZE, K::Unused},
                   {"body", sizeof(RecordHeader), sizeof(T) - sizeof(RecordHeader), K::HexRows}));
        list(FN_CHARGEGROUP, LAYOUT(ChargeGroupRecord, HDR(T), FLD(T, groupCode, Be16),
                                    FLD(T, name, Text), FLD(T, name2, Text)));
        list(FN_CHARGESERVICE,
             LAYOUT(ChargeServiceRecord, HDR(T), FLD(T, serviceCode, Hex), FLD(T, title, Text),
                    FLD(T, amount, Text), FLD(T, kind, U8), FLD(T, operatorCode, U8)));
        list(FN_PAYGROUP, LAYOUT(PaymentGroupRecord, HDR(T), FLD(T, groupId, Le32),
                                 FLD(T, name, Text), FLD(T, name2, Text), FLD(T, extra, Hex)));
        list(FN_PAYSERVICE,
             LAYOUT(PaymentServiceRecord, HDR(T), FLD(T, serviceId, Le32), FLD(T, name, Text),
                    FLD(T, procCode, Text), FLD(T, unused51, Unused), FLD(T, fixedAmount, Text),
                    FLD(T, serviceType, U8), FLD(T, unused66, Unused), FLD(T, groupId, Le32),
                    FLD(T, paramCount, Chars), FLD(T, value74, U8), FLD(T, unused75, Unused)));
        list(FN_PAYPARAM,
             LAYOUT(PaymentParameterRecord, HDR(T), FLD(T, paramNumber, U8), FLD(T, name, Text),
                    FLD(T, prompt, Text), FLD(T, inputType, U8), FLD(T, entryKind, U8),
                    FLD(T, maxLength, Chars), FLD(T, minLength, Chars), FLD(T, text67, Text),
                    FLD(T, text75, Chars), FLD(T, paramCode, Text), FLD(T, value85, U8),
                    FLD(T, unused86, Unused), FLD(T, serviceId, Le32), FLD(T, itemCount, Chars),
                    FLD(T, dependency, Text), FLD(T, workField, Hex), FLD(T, procCodes, Text)));
        list(FN_PAYPARAMLIST,
             LAYOUT(ParameterListItem, HDR(T), FLD(T, itemCode, U8), FLD(T, paramNumber, U8),
                    FLD(T, text, Text), FLD(T, value, U8)));
        list(FN_TOPUPGROUP,
             LAYOUT(TopupGroupRecord, HDR(T), FLD(T, groupCode, Be16), FLD(T, operatorType, U8),
                    FLD(T, nameFa, Text), FLD(T, nameEn, Text), FLD(T, nameLang, Text)));
        list(FN_TOPUPSERVICE,
             LAYOUT(TopupServiceRecord, HDR(T), FLD(T, amountCode, Hex), FLD(T, title1, Text),
                    FLD(T, title2, Text), FLD(T, amount, Text), FLD(T, kind70, U8),
                    FLD(T, kind71, U8), FLD(T, groupCount, U8)));
        single(FN_TMSINFO,
               LAYOUT(TmsServerInfo, HDR(T), FLD(T, text20, Text), FLD(T, text45, Text),
                      FLD(T, text52, Text), FLD(T, dialPhone1, Text), FLD(T, dialPhone2, Text),
                      FLD(T, byte112, U8), FLD(T, byte113, U8), FLD(T, text114, Text),
                      FLD(T, text130, Text), FLD(T, text137, Text)));
        single(
            FN_TMSDATA,
            LAYOUT(TmsUpdateState, HDR(T), FLD(T, updateKind, Chars), FLD(T, windowStart, Chars),
                   FLD(T, windowEnd, Chars), FLD(T, resultPending, U8), FLD(T, confirmPending, U8),
                   FLD(T, byte52, U8), FLD(T, byte53, U8), FLD(T, attempts, U8),
                   FLD(T, nextDate, Chars), FLD(T, nextTime, Chars), FLD(T, unused65, Unused),
                   FLD(T, updateState, U8), FLD(T, configRefresh, U8)));
        single(FN_TMSLOCALCONFIG, tms_link());
        list(FN_BUYTYPE, LAYOUT(BuyTypeRecord, HDR(T), FLD(T, cardSegment, Chars), FLD(T, kind, U8),
                                FLD(T, title, Text), FLD(T, code, Text), FLD(T, prefix, Text)));
        list(FN_TERMACCOUNTS,
             LAYOUT(TerminalAccountRecord, HDR(T), FLD(T, iban, Text), FLD(T, active, Chars),
                    FLD(T, nameFa, Text), FLD(T, nameEn, Text), FLD(T, accountNumber, Text)));
        single(FN_ACCOUNTVALIDATION,
               LAYOUT(AccountValidationRecord, HDR(T), FLD(T, listTime, Bcd6),
                      FLD(T, zero26, Unused), FLD(T, activeTime, Bcd6), FLD(T, zero36, Unused)));
        list(FN_PURCHASEID,
             LAYOUT(PurchaseIdRecord, HDR(T), FLD(T, purchaseId, Text), FLD(T, amount, Text),
                    FLD(T, dateTime1, Text), FLD(T, dateTime2, Text)));
        list(FN_WALLET, wallet());
        list(FN_BUYLIST,
             LAYOUT(BuyListRecord, HDR(T), FLD(T, position, Le32), FLD(T, amount, Text)));
        list(FN_WIFINETWORK,
             LAYOUT(WifiNetworkRecord, HDR(T), FLD(T, count, Le32), FLD(T, essid, Text),
                    FLD(T, zero57, Unused), FLD(T, security, S32), FLD(T, signal, S32),
                    FLD(T, addrKind, S32), FLD(T, saveTime, Text), FLD(T, zero102, Unused),
                    FLD(T, wepKey, SecretText), FLD(T, wepKeyLen, S32), FLD(T, wepKeyIndex, S32),
                    FLD(T, ip, Ipv4), FLD(T, mask, Ipv4), FLD(T, gateway, Ipv4), FLD(T, dns, Ipv4),
                    FLD(T, wpaPassphrase, SecretText), FLD(T, extra, Text), FLD(T, apMac, Text),
                    FLD(T, zero531, Unused), FLD(T, scan1, S32), FLD(T, scan2, S32),
                    FLD(T, authKind, S32)));
        // The coupon purchase's goods list: plain records, no header.
        list(FN_GOODSLIST,
             LAYOUT(SubsidyGoodsItem, FLD(T, zero0, Unused), FLD(T, name, Text), FLD(T, name2, Text),
                    FLD(T, barcode, Text), FLD(T, unitKind, U8), FLD(T, category, U8)));
        single(FN_APPINFO,
               LAYOUT(AppInfoRecord, FLD(T, appName, Text), FLD(T, buildDate, Text),
                      FLD(T, version, Text), FLD(T, makerName, Text), FLD(T, description, Text),
                      FLD(T, appCode, Text), FLD(T, releaseDate, Text)));
        // This is the name the start-up migration gives its finished journal, so the two must
        // change together.
        v.push_back({"F36V2.DAT", FileKind::Ring, journal()});
        v.push_back({FN_SHIFTS, FileKind::Ring,
                     LAYOUT(ShiftRecord, HDR(T), FLD(T, unused20, Unused), FLD(T, startTime, Text),
                            FLD(T, endTime, Text), FLD(T, openNumber, Le16), FLD(T, counter, Le16),
                            FLD(T, state, Le16), FLD(T, language, U8), FLD(T, autoStart, U8))});
        v.push_back({"F25V2.DAT", FileKind::Ring, wallet_journal()});
        // The charge repository: lots, PINs (the PIN itself is a secret) and the last list id.
        v.push_back({FN_CHARGEREPOSITORY, FileKind::Ring,
                     LAYOUT(ChargeRepositoryRecord, HDR(T), FLD(T, batchId, Le32), FLD(T, trace, Text),
                            FLD(T, pinCount, Le16), FLD(T, unsold, Le16), FLD(T, state, U8),
                            FLD(T, zero37, Unused), FLD(T, unused38, Unused), FLD(T, date, Le32),
                            FLD(T, reference, Text))});
        v.push_back({FN_CHARGECARD, FileKind::Ring,
                     LAYOUT(ChargePinRecord, HDR(T), FLD(T, batchId, Le32), FLD(T, operatorCode, Le16),
                            FLD(T, serial, Text), FLD(T, pin, SecretText), FLD(T, listHeader, Text),
                            FLD(T, state, U8), FLD(T, unused107, Unused), FLD(T, saleValue, Le32),
                            FLD(T, trace, Text), FLD(T, amountIndex, Le16), FLD(T, zero122, Unused),
                            FLD(T, code, Text), FLD(T, reference, Chars), FLD(T, serviceIndex, Le32),
                            FLD(T, terminalId, Text), FLD(T, groupOperator, Le32),
                            FLD(T, serviceCode, Le32))});
        v.push_back({FN_LASTCHARGEID, FileKind::Ring, LAYOUT(LastChargeIdRecord, FLD(T, id, Text))});
        // The QR payments' records: awaiting (1), settled (0) or another outcome.
        for (const char *qr : {FN_QRLIST_LOCAL, FN_QRLIST_SENT})
            v.push_back({qr, FileKind::Roller,
                         LAYOUT(QrRecord, HDR(T), FLD(T, amount, Text), FLD(T, serial, Text),
                                FLD(T, state, S32), FLD(T, ref2, Text))});
        return v;
    }();
    return files;
}

void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, which can exceed the buffer, so
    // the copy is capped at 511 characters and longer output is cut. A negative result, which
    // means an encoding error, adds nothing.
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Works by length, so a NUL inside the range is printed and does not end the text. The output is
// plain ASCII whatever the field holds: the bytes 41 22 0A come out as A, then \", then \x0A. Text
// in an 8-bit code page therefore shows its non-ASCII letters as escapes.
void quoted(std::string &out, const uint8_t *p, size_t n) {
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            appendf(out, "\\x%02X", c);
        }
    }
    out += '"';
}

void hex(std::string &out, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        appendf(out, i ? " %02X" : "%02X", p[i]);
}

bool all_zero(const uint8_t *p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

void field(std::string &out, const Field &f, const uint8_t *rec, bool secrets, const char *indent) {
    const uint8_t *p = rec + f.off;
    if (f.kind == K::Unused && all_zero(p, f.len)) return;
    if (f.kind == K::HexRows) {
        appendf(out, "%s%s\n", indent, f.name.c_str());
        // Row labels count from the start of the record, not of the field: for a field at 32 the
        // second row is labelled 48. Rows of zeros are left out, so the labels can jump.
        for (size_t r = 0; r < f.len; r += 16) {
            size_t n = std::min<size_t>(16, f.len - r);
            if (all_zero(p + r, n)) continue;
            appendf(out, "%s  %4zu: ", indent, f.off + r);
            hex(out, p + r, n);
            out += '\n';
        }
        return;
    }
    appendf(out, "%s%-26s ", indent, f.name.c_str());
    switch (f.kind) {
        case K::Texts: {
            bool first = true;
            // Walks the area text by text, skipping the zero bytes between them one at a time.
            // strnlen stops at the end of the area, so a last text without a NUL stays bounded.
            // The bytes AB, two NULs, CD print as "AB" +4 "CD"; just a text at offset 0 goes
            // without its offset.
            for (size_t i = 0; i < f.len;) {
                if (p[i] == 0) {
                    ++i;
                    continue;
                }
                size_t n = strnlen(reinterpret_cast<const char *>(p + i), f.len - i);
                if (!first) appendf(out, " +%zu ", i);
                if (first && i) appendf(out, "+%zu ", i);
                quoted(out, p + i, n);
                first = false;
                i += n;
            }
            if (first) out += "\"\"";
            break;
        }
        case K::Pan:
            if (f.kind == K::Pan) {
                size_t n = strnlen(reinterpret_cast<const char *>(p), f.len);
                if (secrets) {
                    quoted(out, p, n);
                } else if (n < 10) {
                    out += n ? "\"**\"" : "\"\"";
                } else {
                    // Keeps the first six and the last four: 1234567890123456 becomes
                    // 123456-**-3456. With fewer than ten characters the two parts would overlap,
                    // so such a value is replaced whole by the branch above, and an empty field
                    // prints as empty.
                    std::string m(reinterpret_cast<const char *>(p), 6);
                    m += "-**-";
                    m.append(reinterpret_cast<const char *>(p) + n - 4, 4);
                    quoted(out, reinterpret_cast<const uint8_t *>(m.data()), m.size());
                }
            }
            break;
        case K::SecretText:
        case K::SecretHex:
            // The number shown is the size of the field, not the length of the text in it, so it
            // does not reveal how long a password is. With secrets set, control falls through to
            // the rendering below, where SecretHex still prints as hex.
            if (!secrets) {
                appendf(out, "<secret, %zu bytes>", f.len);
                break;
            }
            [[fallthrough]];
        case K::Text:
            if (f.kind == K::SecretHex) {
                hex(out, p, f.len);
            } else {
                size_t n = strnlen(reinterpret_cast<const char *>(p), f.len);
                quoted(out, p, n);
                // Shows bytes left behind the terminator, such as the tail of a longer earlier
                // text. An 8-byte field with AB, NUL, CDE, NUL, NUL prints "AB" after NUL: 43 44
                // 45 00 00. Testing n + 1 < f.len first also keeps the unsigned length from
                // wrapping when the text fills the field without a NUL.
                if (n + 1 < f.len && !all_zero(p + n + 1, f.len - n - 1)) {
                    out += " after NUL: ";
                    hex(out, p + n + 1, f.len - n - 1);
                }
            }
            break;
        case K::Chars: {
            size_t n = f.len;
            // Drops trailing NULs only. One in the middle stays and prints as \x00, unlike Text,
            // which ends at the first NUL.
            while (n > 0 && p[n - 1] == 0)
                --n;
            quoted(out, p, n);
            break;
        }
        case K::U8:
            appendf(out, "%u", p[0]);
            break;
        case K::Le16:
            appendf(out, "%u", rd_le16(p));
            break;
        case K::Le32:
            appendf(out, "%u", rd_le32(p));
            break;
        case K::S32:
            appendf(out, "%d", rd_les32(p));
            break;
        // The most significant byte comes first: 01 02 prints as 258, where Le16 would print 513.
        case K::Be16:
            appendf(out, "%u", rd_be16(p));
            break;
        // Each BCD byte holds two decimal digits, so hex output prints them as they are: 24 01 15
        // 09 30 00 gives 24-01-15 09:30:00. A nibble above 9 shows up as a letter.
        case K::Bcd6:
            appendf(out, "%02X-%02X-%02X %02X:%02X:%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
            break;
        case K::Ipv4:
            appendf(out, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
            break;
        case K::Hex:
        // An Unused field gets here only when some byte in it is not zero; the others returned at
        // the top, before their name was printed.
        case K::Unused:
            hex(out, p, f.len);
            break;
        // Handled before the switch. It is listed so that every kind has a case and, with no
        // default, compilers can warn about a kind added to K but not here.
        case K::HexRows:
            break;
    }
    out += '\n';
}

void record(std::string &out, const Layout &l, const uint8_t *rec, bool secrets,
            const char *indent) {
    for (const auto &f : l.fields)
        field(out, f, rec, secrets, indent);
}

}  // namespace

// The names decode accepts, in catalogue order, copied once into strings that last as long as the
// program.
const std::vector<std::string> &known_files() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto &f : catalogue())
            v.push_back(f.name);
        return v;
    }();
    return names;
}

// Adds to out without clearing it. False means that the name matches no catalogue entry exactly; a
// short, empty or damaged file still gives true, with what was found written into the text, so the
// result cannot be used to judge a file.
bool decode(const std::string &name, const uint8_t *data, size_t size, bool secrets,
            std::string &out) {
    const FileDesc *d = nullptr;
    for (const auto &f : catalogue())
        if (name == f.name) d = &f;
    if (!d) {
        appendf(out, "%s: not a file this tool decodes\n", name.c_str());
        return false;
    }
    const Layout &l = d->layout;
    // Zero-filled, so that a single record shorter than its layout reads as zeros beyond the data
    // given.
    std::vector<uint8_t> rec(l.size);
    if (d->kind == FileKind::Single) {
        appendf(out, "%s: %s, %zu bytes\n", name.c_str(), l.type, size);
        if (size < l.size)
            appendf(out, "  (short: %zu of %zu bytes, the rest shown as zero)\n", size, l.size);
        memcpy(rec.data(), data, std::min(size, l.size));
        record(out, l, rec.data(), secrets, "  ");
        if (size > l.size) appendf(out, "  (%zu bytes after the record)\n", size - l.size);
        return true;
    }
    if (d->kind == FileKind::Ring) {
        // A 2-byte count of records ever written, then the slots; shown newest first.
        if (size < 2) {
            appendf(out, "%s: %s ring, %zu bytes (no count)\n", name.c_str(), l.type, size);
            return true;
        }
        size_t count = rd_le16(data), slots = (size - 2) / l.size;
        // The count runs on past the number of slots once the ring has wrapped, so the records
        // held are the smaller of the two. Without a whole slot held is 0, and the modulo by slots
        // in the loop is not reached.
        size_t held = std::min(count, slots);
        appendf(out, "%s: %s ring, %zu bytes, count %zu, %zu slot%s\n", name.c_str(), l.type, size,
                count, slots, slots == 1 ? "" : "s");
        for (size_t i = 0; i < held; ++i) {
            // The newest record is in slot (count - 1) % slots, and older ones lie before it,
            // wrapping at slot 0. Count 7 with 5 slots shows slots 1, 0, 4, 3, 2; count 3 shows 2,
            // 1, 0. As i stays below held, which is at most count, the subtraction cannot wrap.
            size_t slot = (count - 1 - i) % slots;
            appendf(out, "  [newest - %zu] slot %zu\n", i, slot);
            record(out, l, data + 2 + slot * l.size, secrets, "    ");
        }
        if ((size - 2) % l.size)
            appendf(out, "  (%zu trailing bytes, not a whole record)\n", (size - 2) % l.size);
        return true;
    }
    if (d->kind == FileKind::Roller) {
        if (size < FILEROLLER_HEADER_SIZE) {
            appendf(out, "%s: %s circular file, %zu bytes (no header)\n", name.c_str(), l.type, size);
            return true;
        }
        const uint32_t capacity = rd_le32(data), record_size = rd_le32(data + 4), next = rd_le32(data + 8);
        // A record size of zero would divide by zero here. It counts as no records and is then
        // reported by the size check below.
        const size_t held = record_size ? (size - FILEROLLER_HEADER_SIZE) / record_size : 0;
        appendf(out, "%s: %s circular file, %zu bytes, capacity %u, record size %u, next offset %u, %zu record%s\n",
                name.c_str(), l.type, size, capacity, record_size, next, held, held == 1 ? "" : "s");
        // The field offsets fit records of sizeof the struct, so records of another size would
        // print as nonsense. The summary line with the header values has already been written by
        // then.
        if (record_size != l.size) {
            appendf(out, "  (records of %u bytes, not %zu: not shown)\n", record_size, l.size);
            return true;
        }
        // Numbered from the oldest, 1-based, as the file's readers number them.
        const size_t end = FILEROLLER_HEADER_SIZE + size_t{capacity} * record_size;
        // The same test and arithmetic as locate in fileroller.cpp, so the numbers match those
        // FileRoller_ReadRecord takes. There a next offset outside a full file is an error; here
        // the records are then listed in file order, so the dump still shows them.
        const bool wrapped = held >= capacity && next != end && next >= FILEROLLER_HEADER_SIZE && next < size;
        for (size_t n = 1; n <= held; ++n) {
            size_t off = FILEROLLER_HEADER_SIZE + (n - 1) * record_size;
            if (wrapped) {
                // after counts the records from next to the end of the file. With capacity 4,
                // record size R and next at 12 + 2R, after is 2: records 1 and 2 are at next and
                // next + R, record 3 is at next - 2R = 12, and record 4 is at 12 + R.
                const size_t after = (size - next) / record_size;
                off = after >= n ? next + (n - 1) * record_size : next - (capacity - n + 1) * record_size;
            }
            appendf(out, "  [%zu] at %zu\n", n, off);
            record(out, l, data + off, secrets, "    ");
        }
        return true;
    }
    // A list has neither header nor count: the file size gives the number of records, an empty
    // file has none, and bytes left over are reported after the last record.
    size_t n = size / l.size;
    appendf(out, "%s: %s list, %zu bytes, %zu record%s\n", name.c_str(), l.type, size, n,
            n == 1 ? "" : "s");
    for (size_t i = 0; i < n; ++i) {
        appendf(out, "  [%zu]\n", i);
        record(out, l, data + i * l.size, secrets, "    ");
    }
    if (size % l.size) appendf(out, "  (%zu trailing bytes, not a whole record)\n", size % l.size);
    return true;
}

}  // namespace posdat
