// The terminal configuration in memory, its load rules, and the layout checks of its fields.
#include "core/termconfig.h"
#include "core/termshared.h"

#include <string.h>

#include <atomic>

#include "core/filemng.h"
#include "mcore/language.h"

namespace {
// Holds the one terminal configuration record in memory and controls how it is loaded, read and
// changed. A load lets the record manager fill the record from its file, applies the load rules to
// a copy and publishes that copy through the replace routine. Whole replacements and single-byte
// changes run under one recursive lock, while a short list of shared bytes is also stored
// atomically so that the byte readers need no lock. The checks at the end tie the named fields to
// their offsets in the stored record, on which that byte list depends.
TerminalConfig g_termConfig;
}

// The record manager compares its argument with this pointer to tell a read or write of the live
// record from one of a caller's own copy.
TerminalConfig *_TermConfig = &g_termConfig;
uint8_t _TerminalSWID = 1;
uint8_t ActiveSIM = 0;
char EMCTXT[16] = EMCTXT_DEFAULT;

// Returns 0 and changes nothing when the terminal id is empty, so an unconfigured record leaves
// language, switch profile and support text as they were. Otherwise it updates those globals and
// may raise keepBillIds from 0 to 1 in the record passed in.
int TermConfig_ApplyLoadRules(TerminalConfig *cfg) {
    if (!cfg || cfg->terminalId[0] == '\0') return 0;
    _TerminalLanguage.store(cfg->language);
    _TerminalSWID = cfg->switchProfile;
    if (cfg->keepBillIds == 0) cfg->keepBillIds = 1;
    size_t n = strnlen(cfg->supportPhone, sizeof cfg->supportPhone);
    if (n == 0) {
        // The default fits, because the same literal initialises this array.
        strcpy(EMCTXT, EMCTXT_DEFAULT);
    } else {
        // With all 16 bytes of the field used, n is 16 and is cut to 15, leaving room for the
        // terminator.
        if (n >= sizeof EMCTXT) n = sizeof EMCTXT - 1;  // a field without its NUL
        memcpy(EMCTXT, cfg->supportPhone, n);
        EMCTXT[n] = '\0';
    }
    return 1;
}

// Returns 1 only for a record that was read and has a terminal id; a failed read and an
// unconfigured terminal both give 0. The rules' change to keepBillIds stays in memory, as nothing
// is written back to the file here.
int TermConfig_Load(void) {
    // The read replaces the record in memory, also with a cleared one when it fails; the load
    // rules' change is made in a copy that replaces it again.
    if (!fileMng_ReadTerminalConfig(_TermConfig)) return 0;
    // A separate copy is needed: TermConfig_Replace ignores a call with the live record itself,
    // and edits made in place would bypass the lock and the atomic stores.
    TerminalConfig loaded = *_TermConfig;
    const int configured = TermConfig_ApplyLoadRules(&loaded);
    TermConfig_Replace(&loaded);
    return configured;
}

namespace {
// The shared bytes in rising order (see core/termshared.h).
constexpr uint16_t kSharedBytes[] = {406, 460, 461, 546, 547, 584, 658, 659, 662, 663};

uint8_t *bytes_of(TerminalConfig *c) { return reinterpret_cast<uint8_t *>(c); }
void store_byte(uint8_t *at, uint8_t v) { std::atomic_ref<uint8_t>(*at).store(v, std::memory_order_relaxed); }
}  // namespace

// Recursive, so a thread already holding it can still call TermConfig_Replace or
// TermConfig_SetByte, which take it themselves.
std::recursive_mutex &TermConfig_Lock(void) {
    static std::recursive_mutex m;
    return m;
}

bool TermConfig_IsSharedByte(size_t offset) {
    for (uint16_t b : kSharedBytes)
        if (b == offset) return true;
    return false;
}

// Takes no lock; the atomic load pairs with store_byte. Relaxed order makes just this byte whole
// and says nothing about neighbouring fields. An offset past the record reads as 0.
uint8_t TermConfig_SharedByte(size_t offset) {
    if (!_TermConfig || offset >= sizeof *_TermConfig) return 0;
    return std::atomic_ref<uint8_t>(bytes_of(_TermConfig)[offset]).load(std::memory_order_relaxed);
}

uint16_t TermConfig_SharedLe16(size_t offset) {
    // The low byte comes first and the shift binds before the OR: 0x34 followed by 0x12 gives
    // 0x1234. The two bytes are loaded separately.
    return static_cast<uint16_t>(TermConfig_SharedByte(offset) | TermConfig_SharedByte(offset + 1) << 8);
}

void TermConfig_Replace(const TerminalConfig *next) {
    if (!_TermConfig || !next || next == _TermConfig) return;
    std::lock_guard<std::recursive_mutex> hold(TermConfig_Lock());
    uint8_t *to = bytes_of(_TermConfig);
    const uint8_t *from = reinterpret_cast<const uint8_t *>(next);
    size_t done = 0;
    // Copies the plain bytes between shared ones, then stores the shared byte atomically. First 0
    // to 405 are copied and 406 stored, then 407 to 459 and 460; for 461 the gap is empty. The
    // list must rise without duplicates, or b - done would wrap to a huge length.
    for (uint16_t b : kSharedBytes) {
        memcpy(to + done, from + done, b - done);
        store_byte(to + b, from[b]);
        done = b + 1u;
    }
    // The tail after the last shared byte, from 664 to the end of the record.
    memcpy(to + done, from + done, sizeof *_TermConfig - done);
}

void TermConfig_SetByte(size_t offset, uint8_t value) {
    if (!_TermConfig || offset >= sizeof *_TermConfig) return;
    std::lock_guard<std::recursive_mutex> hold(TermConfig_Lock());
    // Lock-free readers may load a shared byte at any moment, so the lock alone does not cover it
    // and the store must be atomic.
    if (TermConfig_IsSharedByte(offset))
        store_byte(bytes_of(_TermConfig) + offset, value);
    else
        bytes_of(_TermConfig)[offset] = value;
}

// Counts just the flags equal to 1: with dial 1, wifi 1 and gprs 2 the result is 2. A null record
// gives 0.
int activeConnectionCount(const TerminalConfig *config) {
    if (!config) return 0;
    const uint8_t flags[] = {config->dialEnabled, config->lan.enabled,  config->lanDialEnabled,
                             config->gprsEnabled, config->wifi.enabled, config->dualEnabled};
    int n = 0;
    for (uint8_t f : flags)
        n += f == 1;
    return n;
}

// Every named field at its offset in the stored record; the two network profiles (lan, wifi)
// share one layout, whose fields are checked once.
REC_AT(NetProfile, enabled, 0);
REC_AT(NetProfile, routerKind, 1);
REC_AT(NetProfile, connectWait, 2);
REC_AT(NetProfile, tmsRoute, 3);
REC_AT(NetProfile, hostAddr, 4);
REC_AT(NetProfile, hostPort, 20);
REC_AT(NetProfile, addrMode, 26);
REC_AT(NetProfile, ip, 28);
REC_AT(NetProfile, mask, 44);
REC_AT(NetProfile, gateway, 60);
#define TC_AT(field, off) REC_AT(TerminalConfig, field, off)
TC_AT(hdr.tag, 0);
TC_AT(hdr.unused, 7);
TC_AT(dialEnabled, 20);
TC_AT(dialPhone1, 21);
TC_AT(dialPhone2, 37);
TC_AT(unused53, 53);
TC_AT(modemSpeed, 54);
TC_AT(dialMethod, 56);
TC_AT(networkCode, 58);
TC_AT(networkCode2, 63);
// The profile takes 76 bytes, 68 to 143 here and 306 to 381 for wifi.
TC_AT(lan, 68);
TC_AT(lanDialEnabled, 144);
TC_AT(lanDialPreferred, 145);
TC_AT(gprsEnabled, 146);
TC_AT(simSlot, 147);
TC_AT(apnInUse, 148);
TC_AT(apnChosen, 168);
TC_AT(gprsSettingsKind, 241);
TC_AT(gprsHostAddr, 242);
TC_AT(unused258, 258);
TC_AT(gprsHostPort, 274);
TC_AT(unused280, 280);
TC_AT(gprsInfoText, 286);
TC_AT(wifi, 306);
TC_AT(dualEnabled, 382);
TC_AT(dualPreferred, 383);
TC_AT(activeHostAddr, 384);
TC_AT(activeHostPort, 400);
// First entry of kSharedBytes; moving any field listed there means changing the list too.
TC_AT(activePreferred, 406);
TC_AT(activeRouterKind, 407);
TC_AT(activeConnectWait, 408);
TC_AT(unused409, 409);
TC_AT(activeAddrMode, 410);
TC_AT(activeIp, 412);
TC_AT(activeMask, 428);
TC_AT(activeGateway, 444);
TC_AT(PcPosProtocol, 460);
TC_AT(PcPosMedium, 461);
TC_AT(pcposAddr, 462);
TC_AT(pcposPort, 478);
TC_AT(pcposAddrMode, 484);
TC_AT(pcposIp, 486);
TC_AT(pcposMask, 502);
TC_AT(pcposGateway, 518);
TC_AT(accountMode, 534);
TC_AT(unused535, 535);
TC_AT(freePurchase, 536);
TC_AT(ackEnable, 538);
TC_AT(ackConfigured, 540);
TC_AT(pcposPrintBarcode, 542);
TC_AT(freePaymentService, 544);
// Spans 546 and 547, and both bytes are in kSharedBytes.
TC_AT(scaleModel, 546);
TC_AT(amountBeep, 548);
TC_AT(sspHandshake, 550);
TC_AT(pcposPermission, 552);
TC_AT(sspAuthName, 553);
TC_AT(balanceAccess, 573);
TC_AT(billAccess, 574);
TC_AT(pinChargeAccess, 575);
TC_AT(unused576, 576);
TC_AT(topupChargeAccess, 577);
TC_AT(buyAccess, 578);
TC_AT(reportAccess, 579);
TC_AT(mciBillAccess, 580);
TC_AT(tciBillAccess, 581);
TC_AT(sendChargePinAccess, 582);
TC_AT(unused583, 583);
TC_AT(connectionType, 584);
TC_AT(terminalId, 585);
TC_AT(terminalNetwork, 594);
TC_AT(merchantPassword, 596);
TC_AT(messageMode, 602);
TC_AT(unused603, 603);
TC_AT(sendPeriod, 604);
TC_AT(currency, 608);
TC_AT(firstSerial, 610);
TC_AT(batchNumber, 617);
TC_AT(autoSettlement, 622);
TC_AT(shiftManagement, 624);
TC_AT(acquirerId, 626);
TC_AT(supportPhone, 638);
TC_AT(receiptBarcode, 654);
TC_AT(language, 656);
TC_AT(unused657, 657);
TC_AT(failBeep, 658);
TC_AT(barcodeScanner, 660);
TC_AT(barcodePort, 662);
TC_AT(merchantReceipt, 664);
TC_AT(externalPinPad, 665);
TC_AT(merchantPwdFailures, 666);
TC_AT(supervisorPwdFailures, 668);
TC_AT(soundLevel, 670);
TC_AT(provinceBills, 671);
TC_AT(quickAccess, 672);
TC_AT(unused673, 673);
TC_AT(quickAccessParam, 676);
TC_AT(multiPurchase, 680);
TC_AT(multiPurchaseMax, 681);
TC_AT(receiptDigits, 693);
TC_AT(multiPurchaseId, 694);
TC_AT(acquiringInstId, 695);
TC_AT(topupNationalCode, 707);
TC_AT(powerKey, 708);
TC_AT(switchProfile, 709);
TC_AT(qrPayment, 710);
TC_AT(merchantLockStart, 711);
TC_AT(merchantLocked, 723);
TC_AT(keepBillIds, 724);
TC_AT(field63Selector, 725);
TC_AT(resetPinFailures, 759);
TC_AT(resetPinFailDate, 760);
TC_AT(unused763, 763);
TC_AT(paymentService13, 765);
TC_AT(wallet371000, 766);
TC_AT(wallet390000, 767);
TC_AT(wallet340000, 768);
TC_AT(failReceipt, 769);
TC_AT(unused770, 770);

// Fields of the other records whose place others rely on.
REC_AT(TmsLinkSettings, dialSettingsType, 20);
REC_AT(TmsLinkSettings, dialNumber, 21);
REC_AT(TmsLinkSettings, dialAddr, 37);
REC_AT(TmsLinkSettings, dialPort, 53);
// Five blocks of 23 bytes follow each other from here, at 59, 82, 105, 128 and 151, ending where
// netAddr starts at 174.
REC_AT(TmsLinkSettings, internet, 59);
REC_AT(TmsLinkSettings, internet.addr, 60);
REC_AT(TmsLinkSettings, internet.port, 76);
REC_AT(TmsLinkSettings, wan, 82);
REC_AT(TmsLinkSettings, apnIrancell, 105);
REC_AT(TmsLinkSettings, apnIrancell.addr, 106);
REC_AT(TmsLinkSettings, apnMci, 128);
REC_AT(TmsLinkSettings, apnMci.addr, 129);
REC_AT(TmsLinkSettings, apnTolvafon, 151);
REC_AT(TmsLinkSettings, apnTolvafon.addr, 152);
REC_AT(TmsLinkSettings, apnTolvafon.port, 168);
REC_AT(TmsLinkSettings, netAddr, 174);
REC_AT(TmsLinkSettings, netPort, 190);
REC_AT(TmsLinkSettings, wifiAddr, 196);
REC_AT(TmsLinkSettings, wifiPort, 212);
REC_AT(WifiNetworkRecord, wepKey, 104);
REC_AT(WifiNetworkRecord, wpaPassphrase, 192);
REC_AT(WifiNetworkRecord, authKind, 540);
REC_AT(PaymentParameterRecord, serviceId, 88);
REC_AT(PaymentParameterRecord, procCodes, 120);
REC_AT(PaymentServiceRecord, groupId, 68);
REC_AT(WalletRecord, values, 56);
REC_AT(WalletRecord, count, 88);
REC_AT(ShiftRecord, openNumber, 72);
REC_AT(ShiftRecord, state, 76);
REC_AT(AppInfoRecord, version, 48);
REC_AT(AppInfoRecord, appCode, 185);
REC_AT(TmsUpdateState, updateState, 69);
