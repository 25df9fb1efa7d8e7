// The 0700 management exchange: one request (Agent_GenerateMessage), the link, the authorisation
// that brings the working keys, the configuration download and the key renewal.
#include "mhost/agent.h"

#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/state.h"
#include "core/termshared.h"
#include "device/vqdes.h"
#include "host/des.h"
#include "host/iso8583.h"
#include "korva_standins_tms1.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqsys.h"
#include "mstandin/ecr.h"
#include "agent_step.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "mcore/appstate.h"
#include "mdevice/vqstart.h"
#include "mstandin/network.h"
#include "mui/events.h"
#include "hostfields.h"
#include "hosttext.h"

using namespace hostfields;

// Runs the management exchanges with the host, which differ mainly by processing code.
// Agent_GenerateMessage builds and sends each request and leaves the answer in the global msg1, so
// an answer must be read before the next request clears it. The helpers in agentstep turn a failed
// exchange or a refused answer into 1, 2 or 255. Agent_FetchData connects, gets keys if the key
// state asks for them, fetches the lists in order, saves its state and restarts the terminal.
// Agent_RenewKeys does only the connection and the keys.
uint8_t g_ucTmsConnectionType = 255;
// When set, it stands in for the host: no request is built or sent, and it fills the answer
// itself, returning 0 for success.
int (*Agent_TestAnswer)(const char *proc, const char *field48, struct IsoMessage *answer) = nullptr;

namespace {

// Low byte first: bytes 1 and 0 give 1, bytes 0 and 1 give 256.
uint16_t le16(int off) { return static_cast<uint16_t>(cfg()[off] | cfg()[off + 1] << 8); }

// A configuration text of at most width bytes copied into the block at pos.
void put_cfg(unsigned char *blk, int pos, int off, size_t width) {
    // No NUL is added; a text shorter than its field is ended by the zeros of the cleared block.
    std::string t = cfg_text(off, width);
    memcpy(blk + pos, t.data(), t.size());
}
void put_text(unsigned char *blk, int pos, const char *t) { memcpy(blk + pos, t, strlen(t)); }

// The fields touch each other: 12 + 15 = 27, 27 + 6 = 33, 33 + 15 = 48, and the last ends at 62. A
// text of full width therefore runs up to the next field, and a changed width shifts all that
// follow.
void lan_items(unsigned char *b) {
    b[1] = le16(94) == 1 ? '1' : '0';
    put_cfg(b, 12, 72, 15);
    put_cfg(b, 27, 88, 6);
    put_cfg(b, 33, 96, 15);
    put_cfg(b, 48, 128, 15);
}
void dial_items(unsigned char *b) {
    put_cfg(b, 63, 21, 16);
    put_cfg(b, 79, 37, 16);
    // These two are copied as five raw bytes each, not cut at a NUL like the texts above.
    memcpy(b + 95, cfg() + 58, 5);
    memcpy(b + 100, cfg() + 63, 5);
}
// The first two offsets are parameters because types 6 and 7 keep these values in different
// places; the rest is common to both.
void wifi_items(unsigned char *b, int addr, int port) {
    b[1] = le16(332) == 1 ? '1' : '0';
    put_cfg(b, 12, addr, 15);
    put_cfg(b, 27, port, 6);
    put_cfg(b, 33, 334, 15);
    put_cfg(b, 48, 366, 15);
}

}  // namespace

// Bytes that a connection type does not fill stay zero. The last field starts at 105 and is 15
// wide, so it ends exactly at the block's 120 bytes.
extern "C" void Agent_BuildConnectionBlock(unsigned char b[120]) {
    memset(b, 0, 120);
    const uint8_t type = cfg()[584];
    // Gives a digit for types 0 to 9, so type 5 is sent as '5'.
    b[0] = static_cast<unsigned char>('0' + type);
    switch (type) {
        case 1:
            put_text(b, 2, "Network");
            lan_items(b);
            break;
        case 2:
            b[1] = '0';
            put_text(b, 2, "HDLC");
            put_text(b, 12, "0.0.0.0");
            put_text(b, 27, "0");
            put_text(b, 33, "0.0.0.0");
            put_text(b, 48, "0.0.0.0");
            dial_items(b);
            break;
        case 3:
            put_text(b, 2, "Net-HDLC");
            // The dial fields cover 63 to 104 and the LAN fields 1 and 12 to 62, so neither call
            // overwrites the other.
            dial_items(b);
            lan_items(b);
            break;
        case 5:
            put_text(b, 2, "GPRS");
            put_cfg(b, 12, 242, 15);
            put_cfg(b, 27, 274, 6);
            put_cfg(b, 105, 148, 15);
            break;
        case 6:
            put_text(b, 2, "WiFi");
            wifi_items(b, 310, 326);
            break;
        case 7:
            put_text(b, 2, "WiFi-GPRS");
            wifi_items(b, 384, 400);
            put_cfg(b, 105, 148, 15);
            break;
        // Type 4 also ends here, with only the type digit and the name filled in.
        default:
            put_text(b, 2, "Unknown");
            break;
    }
}

namespace agentstep {

// Shows nothing when configuration byte 460 is 4 and SSP1126DuringCurrentProcess is set; the
// caller still gets its error code.
void error_box(const char *en, const char *fa) {
    if (cfg()[460] == 4 && SSP1126DuringCurrentProcess != 0) return;
    std::string line = hosttext::pick(en, fa), title = hosttext::pick("Error", "خطا");
    MSG_Generator(nullptr, line.c_str(), nullptr, title.c_str(), 0, 1);
}

void config_error() { error_box("Configuration Error", "خطا در پيکربندي"); }

// A screen without an English text passes null, so the request goes out without notices of its
// own.
int exchange(const char *proc, const Screen &screen, const std::string &f48) {
    std::string text = screen.en ? hosttext::pick(screen.en, screen.fa) : std::string();
    return Agent_GenerateMessage(proc, screen.en ? text.c_str() : nullptr, f48.c_str()) == 0 ? 0 : 255;
}

int answer_code() {
    // An answer decoded here must carry a MAC that matched (a "30" may come back unchecked).
    if (!msg1.macVerified || !has(&msg1, 39)) return -1;
    return Agent_GetResponseCode(39);
}

// On 0 the answer stays in msg1 for the caller to read and free; on other results it is already
// freed. Codes 1 and 2 go back without an error box, and end_with passes them on unchanged.
int step(const char *proc, const Screen &screen, const std::string &f48, bool silent) {
    if (exchange(proc, screen, f48) != 0) {
        if (!silent) config_error();
        return 255;
    }
    int code = answer_code();
    if (code == 0) return 0;
    ISO_FreeMem(&msg1);
    if (code == 1 || code == 2) return code;
    if (!silent) config_error();
    return 255;
}

}  // namespace agentstep

extern "C" int Agent_GetResponseCode(int slot) {
    std::string t = text(&msg1, slot);
    if (t.size() < 2) return -1;
    // The low four bits of an ASCII digit are its value, so "12" gives 1 * 10 + 2 = 12. The field
    // is expected to hold digits.
    return (t[0] & 0x0F) * 10 + (t[1] & 0x0F);
}

// Returns 0 with the answer in msg1, or 255 with msg1 freed. It needs a link already set up by
// Agent_Connect.
extern "C" int Agent_GenerateMessage(const char *proc, const char *screen, const char *field48) {
    UnRegisterEvent(0);
    UnRegisterEvent(1);
    // Freed before the memset, which would otherwise wipe what is needed to release the old
    // fields.
    ISO_FreeMem(&msg1);
    memset(&msg1, 0, sizeof msg1);
    if (Agent_TestAnswer) {
        if (Agent_TestAnswer(proc, field48, &msg1) == 0) return 0;
        ISO_FreeMem(&msg1);
        return 255;
    }
    IsoMessage req;
    memset(&req, 0, sizeof req);
    CreateMessage("0700", &req);
    // At most six characters are taken, and a null code becomes an empty text.
    const std::string p(proc ? proc : "", proc ? strnlen(proc, 6) : 0);
    set(&req, 3, p);
    if (p == "100004" || p == "100008") set(&req, 24, "003");
    if (p == "100005") set(&req, 24, "004");
    const uint8_t profile = cfg()[709];
    set(&req, 32, profile == 3 ? Main_IIN_KIB3 : profile == 2 ? Main_IIN_KIB2 : Main_IIN);
    unsigned char block[120];
    Agent_BuildConnectionBlock(block);
    // The block goes in with an explicit length because it holds NUL bytes between its texts.
    if (p == "100006")
        SetField(&req, 47, block, 120);
    else
        set(&req, 47, "1");
    // For this code the connection block takes the place of the field48 argument, which is then
    // ignored.
    if (p == "100008")
        SetField(&req, 48, block, 120);
    else
        set(&req, 48, field48 ? field48 : "");
    set(&req, 55, std::string(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version)));
    char sn[64] = {0}, pn[64] = {0};
    VqReadSN(sn);
    VqEXReadSN(pn);
    set(&req, 56, std::string(sn, strnlen(sn, 40)) + "+POS");
    set(&req, 57, std::string(pn, strnlen(pn, 40)));
    static TrnMngOptions options;
    // The options are static and keep the values of the last call, so they must be cleared each
    // time.
    memset(&options, 0, sizeof options);
    if (screen) {
        options.ownSendNotice = 1;
        options.ownReceiveNotice = 1;
        std::string title = hosttext::pick("Receiving Data", "دريافت اطلاعات");
        for (MessagePage *page : {&options.sendNotice, &options.receiveNotice}) {
            memcpy(page->title, title.data(), title.size() < 15 ? title.size() : 15);
            strncpy(page->lines[1], screen, sizeof page->lines[1] - 1);
        }
    }
    int r = trnMng_doTransaction(&req, &msg1, &options);
    ISO_FreeMem(&req);
    if (r != 0) {
        // A failed exchange also drops the link, so the next request needs a new Agent_Connect.
        COMMS_Disconnect();
        ISO_FreeMem(&msg1);
        return 255;
    }
    return 0;
}

extern "C" int Agent_Connect(void) {
    if (cfg()[584] == 5) OsWlSwitchPower(1);
    int r = CalltoCenter();
    if (r == -1198) {
        agentstep::error_box("WiFi Not Connected", "ارتباط برقرار نشد");
        return 255;
    }
    // Unlike the other failures, this one returns without an error box from here.
    if (r == -3) return 255;
    // A successful call is not enough; the link must pass the check too, or it is hung up again
    // before the error is shown.
    if (r == 0 && COMSS_Check() == 0) return 0;
    if (r == 0) COMMS_Disconnect();
    agentstep::error_box("Connection Error", "عدم ارتباط با مرکز");
    return 255;
}

// Reports success to the user, so it belongs only at the end of a completed run; failed runs leave
// through end_with.
extern "C" void Agent_Disconnect(void) {
    COMMS_Disconnect();
    std::string line = hosttext::pick("Successful", "عمليات موفق"), title = hosttext::pick("Successful", "موفق");
    MSG_Generator(nullptr, line.c_str(), nullptr, title.c_str(), 0, 1);
    VqDelayMs(1000);
}

namespace {

int hexv(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Exactly 48 hexadecimal characters packed into 24 bytes.
bool key_field(int n, unsigned char out[24]) {
    // Two characters make one byte: "3F" gives 3 << 4 | 15 = 63. On a bad character out is already
    // partly filled and must not be used.
    std::string t = text(&msg1, n);
    if (t.size() != 48) return false;
    for (int i = 0; i < 24; ++i) {
        int hi = hexv(t[2 * i]), lo = hexv(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

}  // namespace

// Translates field 39: "01" gives 1, "03" gives 2, and "00" gives 0 once the keys are stored.
// Anything else gives 255.
extern "C" int Agent_Authorize(void) {
    if (agentstep::exchange("100007", {"Authorization", "اعتبارسنجي"}, "") != 0) return 255;
    int code = agentstep::answer_code();
    int result = code == 1 ? 1 : code == 3 ? 2 : 255;
    if (code == 0) {
        // Both keys whole, or nothing is kept; the state follows the file only.
        KeyFileRecord keys;
        // Failure is assumed until the key file is updated, so an approved answer with a damaged
        // key still ends as 255 and leaves KeyState alone.
        result = 255;
        if (key_field(60, keys.macKey) && key_field(61, keys.pinKey) && fileMng_UpdateKeys(&keys, sizeof keys) == 1) {
            KeyState = 1;
            result = 0;
        }
        // Wiped on success and failure alike, as even a rejected answer may have left one key
        // here.
        des_wipe(&keys, sizeof keys);
    }
    ISO_FreeMem(&msg1);
    return result;
}

namespace {

void connect_box() {
    std::string line = hosttext::pick("Connect to Center", "ارتباط با مرکز"), title = hosttext::pick("Message", "پيغام");
    MSG_Generator(nullptr, line.c_str(), nullptr, title.c_str(), 0, 2);
    if (cfg()[584] == 1) {
        char info[48];
        Get_Current_Net_Info(info);
    }
}

// Hangs up and narrows the result: 1 and 2 pass through, anything else becomes 255.
int end_with(int r) {
    COMMS_Disconnect();
    VqDelayMs(1000);
    return r == 1 || r == 2 ? r : 255;
}

// These flags hold the character '1', while bytes 344, 347 and 348 are compared with the number 1;
// the two tests are not interchangeable.
bool granted(int off) { return _PosAuth.bytes[off] == '1'; }

}  // namespace

extern "C" int Agent_FetchData(void) {
    const bool refresh_a = sTmsData.updateState == 2, refresh_b = sTmsData.configRefresh == 2;
    if (refresh_a) {
        // Counted and saved before connecting, so a try that fails or is cut off counts as well.
        ++sTmsData.attempts;
        fileMng_UpdateTmsData(&sTmsData);
    }
    connect_box();
    if (Agent_Connect() != 0) {
        COMMS_Disconnect();
        return 255;
    }
    int r;
    // Agent_Authorize sets the state to 1, so later downloads skip this step.
    if (KeyState == 0 || KeyState == 2)
        if ((r = Agent_Authorize()) != 0) return end_with(r);
    if ((r = Agent_FetchPosAuthorizations()) != 0) return end_with(r);
    // A pointer and not a copy, so the tests below read the current contents of _PosAuth.
    const unsigned char *pa = _PosAuth.bytes;
    if (granted(229) || granted(238) || pa[348] == 1 || pa[347] == 1) {
        if ((r = Agent_FetchChargeGroups()) != 0) return end_with(r);
        if ((r = Agent_FetchChargeServices()) != 0) return end_with(r);
    }
    if (granted(237)) {
        if ((r = Agent_FetchTopupGroups()) != 0) return end_with(r);
        if ((r = Agent_FetchTopupServices()) != 0) return end_with(r);
    }
    const uint8_t type = cfg()[584];
    // On GPRS, or on type 7 without WiFi, the link is closed and opened afresh before the payment
    // lists.
    if (type == 5 || (type == 7 && IsWifiConnectedInDual == 0)) {
        COMMS_Disconnect();
        if (Agent_Connect() != 0) return end_with(255);
    }
    if (granted(231)) {
        if ((r = Agent_FetchPaymentGroups()) != 0) return end_with(r);
        if ((r = Agent_FetchPaymentSevice()) != 0) return end_with(r);
    }
    if ((r = Agent_FetchBuyServices()) != 0) return end_with(r);
    // The fetch runs only when the condition before it holds; otherwise r keeps its 0 and the
    // download goes on.
    if (g_ucTmsCapability != 0 && (r = Agent_FetchTmsInfo()) != 0) return end_with(r);
    if (granted(271) && (r = Agent_FetchPurchaseIdsInfo()) != 0) return end_with(r);
    if (granted(270) && (r = Agent_FetchTerminalAccountsInfo()) != 0) return end_with(r);
    if (pa[344] == 1 && (r = Agent_FetchTerminalQRInfo()) != 0) return end_with(r);
    if (cfg()[709] != 2 && (r = Agent_FetchGoodsListInfo()) != 0) return end_with(r);
    bool type13 = false;
    for (int i = 0; i < PaymentServiceCount; ++i) type13 = type13 || _PaymentService[i].serviceType == 13;
    if (PaySrvcGroupCount <= 0 || !type13) {
        // The changes are made on copies, and the live settings are replaced only after both files
        // have been written.
        PosAuthorization pos = _PosAuth;
        pos.bytes[345] = 0;
        TerminalConfig conf = *_TermConfig;
        conf.paymentService13 = 0;
        if (fileMng_UpdatePosAuth(&pos) != 1 || fileMng_UpdateTerminalConfig(&conf) != 1) return end_with(255);
        _PosAuth = pos;
        TermConfig_Replace(&conf);
    }
    Agent_Disconnect();
    // The refresh state is cleared only here, after all the fetches; the early returns above do
    // not reset it.
    if (refresh_a) {
        sTmsData.confirmPending = 0;
        sTmsData.byte52 = 0;
        sTmsData.byte53 = 0;
        ++sTmsData.attempts;
        sTmsData.updateState = 0;
        fileMng_UpdateTmsData(&sTmsData);
    } else if (refresh_b) {
        sTmsData.configRefresh = 0;
        fileMng_UpdateTmsData(&sTmsData);
    }
    VqReboot(1);
    return 0;
}

// Fetches keys whatever the present KeyState is, and does not restart the terminal afterwards.
extern "C" int Agent_RenewKeys(void) {
    connect_box();
    if (Agent_Connect() != 0) {
        COMMS_Disconnect();
        return 255;
    }
    int r = Agent_Authorize();
    if (r != 0) return end_with(r);
    Agent_Disconnect();
    return 0;
}
