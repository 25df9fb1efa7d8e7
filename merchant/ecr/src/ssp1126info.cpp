// The register's information orders: the report message, the authorised operations, the echo
// test's result and the terminal id.
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/records.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/filemng.h"
#include "mcore/language.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mstandin/ecr.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "payment/walk.h"
#include "settings/pcpos.h"
#include "settings/termtools.h"

namespace {

// Answers register orders that need no card swipe. Each result message is begun by start, given
// its own fields, then closed and sent by finish_and_send. The order functions first set the
// shared state (SSP1126Operation, IsInIdle, is_block_RS232 and the card event) and then call the
// function that sends. The authorised-operations report reads flag bytes of the raw configuration,
// which SSP1126FillAuthorization writes from the authorisation record.
bool serial() { return _TermConfig->PcPosMedium == 3 || _TermConfig->PcPosMedium == 4; }
bool persian() { return _TerminalLanguage.load() == 0; }

const char kMessageFa[] = "\x81\xed\xdb\xc7\xe3";
const char kNoConnectionFa[] = "\x20\xda\xcf\xe3\x20\xc7\xca\xd5\xc7\xe1\x20\xc8\xe5\x20PC";

void set(IsoMessage *m, int n, const char *v) { SetField(m, n, v, static_cast<int>(strlen(v))); }

// Starts a terminal message with field 3, the clock in 12 and 13 and field 39.
void start(IsoMessage *m, const char *code, const char *field39, bool clock) {
    // The callers pass an uninitialised stack object, so it is zeroed before the message is built
    // in it.
    memset(m, 0, sizeof *m);
    CreateMessage("0300", m);
    Packager_SetHeader(m, nullptr);
    set(m, 3, code);
    if (clock) {
        char now[13];
        SSP1126_ClockText(now);
        // The clock text is 12 characters and a terminator. From "240315142530" field 12 takes the
        // six characters at offset 6, "142530", and field 13 the four at offset 2, "0315".
        SetField(m, 12, now + 6, 6);
        SetField(m, 13, now + 2, 4);
    }
    set(m, 39, field39);
}

// Field 41, the MAC placeholder, packed and sent: true when it went out.
bool finish_and_send(IsoMessage *m) {
    SSP1126_SetTerminalId(m);
    // The length counts the literal's closing zero: seven characters and that zero fill the eight
    // bytes.
    SetField(m, 64, "2222222", 8);
    unsigned char out[SSP1126_MAX_SEND];
    int n = ISO_Pack_SSP1126(m, out, sizeof out);
    // The fields are freed whether or not packing worked, because the bytes to send are already in
    // out. A caller must not use m after this call.
    ISO_FreeMem(m);
    return n > 0 && SSP1126SendData(out, n, 0) == 0;
}

// The prologue of the orders that answer at once.
void order_prologue() {
    SSP1126Operation = 255;
    // With the card event gone, a swipe cannot enter the handler of an earlier order while this
    // answer is being made.
    UnRegisterEvent(EVT_CARD);
    is_block_RS232 = 0;
    IsInIdle = 0;
}

// The authorisation name: a 20-byte slot at 553 of the configuration, from the 15 bytes at 242 of
// the authorisation record.
constexpr size_t kAuthNameSlot = 20;
// Fifteen bytes in a zeroed slot of 20 leave at least five zeros, so the stored name is always
// terminated.
constexpr size_t kAuthNameSource = 15;

void checking_box() { MSG_Generator(nullptr, "Checking...", nullptr, "Authorized Operations", nullptr, 2); }

}  // namespace

// The value of more decides how the exchange goes on: 0 ends it at the idle screen, 1 returns 255
// at once, and another value is handed back unchanged. A failed send returns 200 whatever more is.
int SSP1126_ResultReceivedReport(int kind, const char *text, int more) {
    SSPInitCalled = 0;
    IsoMessage m;
    start(&m, kind == 7 ? "390001" : "380001", "00", true);
    set(&m, 48, text ? text : "");
    SetField(&m, 57, AppInfo1.version, static_cast<int>(strnlen(AppInfo1.version, sizeof AppInfo1.version)));
    if (more == 0) set(&m, 60, "100");
    // On the serial media the message gets a quiet gap of 300 ms on both sides; elsewhere only
    // kind 6 waits, and only afterwards.
    if (serial()) VqDelayMs(300);
    const bool sent = finish_and_send(&m);
    if (serial()) VqDelayMs(300);
    else if (kind == 6) VqDelayMs(200);
    if (!sent) {
        // Never "Sent" for what did not go out: the register's link is reset instead.
        MSG_Generator(nullptr, persian() ? kNoConnectionFa : "No Connection", nullptr,
                      persian() ? kMessageFa : "Message", nullptr, 2);
        SSP1126_ResetVariables(1);
        return 200;
    }
    if (more == 1) return 255;
    if (more != 0) return more;
    // Reached only when more is 0, so a report that is to be followed by others leaves the process
    // marked as running.
    SSP1126DuringCurrentProcess = 0;
    MSG_Generator("Successfully", "Sent", nullptr, "Message", nullptr, 2);
    VqDelayMs(500);
    FN_Show_App_Idle();
    return 255;
}

// Writes nine flags, each followed by '*', which with the terminator fills the 19 characters
// exactly. With only bytes 573 and 578 set and byte 231 of the authorisation equal to '1', the
// list is "1*0*0*0*0*1*0*0*1*".
void SSP1126_AuthorizedList(char out[19]) {
    const auto *c = reinterpret_cast<const uint8_t *>(_TermConfig);
    // The order here is the order of the flags in the report and is not numeric, so sorting it
    // would change the meaning of each position.
    static const int kBytes[] = {573, 574, 579, 580, 575, 578, 577, 581};
    int i = 0;
    for (int b : kBytes) {
        // Any non-zero byte counts as granted, since the stored value may be the number 1 or the
        // character '1'.
        out[i++] = c[b] != 0 ? '1' : '0';
        out[i++] = '*';
    }
    // The ninth flag uses byte 578 a second time and also needs the authorisation record's own
    // '1'.
    out[i++] = c[578] != 0 && _PosAuth.bytes[231] == '1' ? '1' : '0';
    out[i++] = '*';
    out[i] = '\0';
}

int SSP1126GetAuthorizedOperations(void) {
    is_block_RS232 = 0;
    IsInIdle = 0;
    UnRegisterEvent(EVT_CARD);
    checking_box();
    SSP1126Operation = 255;
    char list[19];
    SSP1126_AuthorizedList(list);
    VqDelayMs(1000);
    return SSP1126_ResultReceivedReport(7, list, 0);
}

int SSP1126GetEchoTest(void) {
    order_prologue();
    return frmEchoTest_Send(0);
}

int SSP1126_ResultReceivedEchoTest(const char *code) {
    IsoMessage m;
    start(&m, "410003", code ? code : "", false);
    if (serial()) VqDelayMs(300);
    const bool sent = finish_and_send(&m);
    if (serial()) VqDelayMs(300);
    // The closing operation is sent only after a result that went out.
    if (!sent) return 255;
    SSP1126_SendEOTop(0, 1);
    return 0;
}

int SSP1126GetTerminalID(void) {
    order_prologue();
    checking_box();
    return SSP1126_sendTerminalID();
}

int SSP1126_sendTerminalID(void) {
    const uint16_t pause = serial() ? 300 : 100;
    IsoMessage m;
    // The id needs no step here, because finish_and_send puts it in field 41 of every message.
    start(&m, "810003", "00", false);
    VqDelayMs(pause);
    if (!finish_and_send(&m)) return 255;
    VqDelayMs(pause);
    SSP1126_SendEOTop(0, 1);
    if (serial()) VqDelayMs(200);
    return 0;
}

void SSP1126FillAuthorization(const PosAuthorization *auth) {
    if (!auth || !_TermConfig) return;
    auto *c = reinterpret_cast<unsigned char *>(_TermConfig);
    const unsigned char *p = auth->bytes;
    // TerminalConfig byte <- PosAuthorization byte.
    static const int kMap[][2] = {{578, 257}, {573, 258}, {575, 262}, {574, 260}, {577, 261},
                                  {580, 265}, {579, 264}, {581, 266}, {582, 263}};
    const bool allGranted = c[709] == 2;  // this switch profile grants every register operation
    // The digit's value; anything else (a zero byte of a short host answer) grants nothing.
    auto digit = [](unsigned char ch) { return ch >= '0' && ch <= '9' ? static_cast<unsigned char>(ch - '0') : 0; };
    // A granted profile stores the character '1' and the record gives the number 1; readers must
    // therefore test for non-zero, not for one value.
    for (const auto &m : kMap) c[m[0]] = allGranted ? '1' : digit(p[m[1]]);
    memset(c + 553, 0, kAuthNameSlot);
    const char *name = allGranted ? "DOVRA-SSP1126" : reinterpret_cast<const char *>(p + 242);
    // The record's name may fill its 15 bytes with no terminator, so strnlen bounds the read.
    memcpy(c + 553, name, strnlen(name, allGranted ? kAuthNameSlot - 1 : kAuthNameSource));
    // The register link is started again only when the changed configuration was stored.
    if (fileMng_UpdateTerminalConfig(_TermConfig) == 1) fn_PCPOS_Initialize();
}

int SSP1126_ResetVariables(int idle) {
    // With protocol 0 no register is configured, and the shared state is left untouched.
    if (!_TermConfig || _TermConfig->PcPosProtocol == 0) return 0;
    FirstAlpha = 0;
    SSPCancelPressed = 0;
    SSP1126Operation = 0;
    SSP1126DuringCurrentProcess = 0;
    IsInIdle = static_cast<uint8_t>(idle);
    is_block_RS232 = 1;
    g_ucSspNewPaymentServiceFlag = 0;
    // The link is started last, when the flags already have their resting values.
    fn_PCPOS_Initialize();
    return 0;
}
