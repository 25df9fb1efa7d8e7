// The technician's maintenance-service request (see settings/maintenance.h).
#include "settings/maintenance.h"

#include <stddef.h>
#include <string.h>

#include <string>

#include "core/state.h"
#include "core/termconfig.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "print/receipts.h"
#include "settingstext.h"

// Takes a technician's visit through a chain of pages and reports it to the host. The PIN page
// leads to the card swipe, the swipe calls the centre, and the supporter id and service type
// follow; the last callback builds a 0700 message, sends it and prints a receipt. Between pages
// the answers are kept in the global _SupInfo record and in g_track, so the chain must start at
// fnPMService, which clears both. The PIN, the id and the card data are wiped when the request
// ends.
OptionItem i_Support_Type[6];

namespace {

// The visit record as the host reads it (field 58).
constexpr size_t kSupporterId = 0, kPin = 7, kMaker = 12, kReserved = 16, kTel1 = 20, kTel2 = 35, kHost = 50,
                 kLinkType = 66, kSerial = 68, kService = 76, kRecord = 78;
// The record is sent as raw bytes, so its size and offsets are part of the message format.
// Two-byte service code at 76 plus 2 gives the 78.
static_assert(sizeof(SupportInfoRecord) == kRecord, "the visit record is 78 bytes");
static_assert(offsetof(SupportInfoRecord, supporterId) == kSupporterId && kPin + 5 == kMaker &&
                  offsetof(SupportInfoRecord, brand) == kMaker && kMaker + 4 == kReserved && kReserved + 4 == kTel1 &&
                  kTel1 + 15 == kTel2 && kTel2 + 15 == kHost && kHost + 16 == kLinkType && kLinkType + 2 == kSerial &&
                  offsetof(SupportInfoRecord, txnSerial) == kSerial && offsetof(SupportInfoRecord, kind) == kService,
              "the fields of the visit record");

// Configuration bytes: the two dial-up numbers, the active link's host address, the cellular
// profile's host address.
constexpr size_t kCfgTel1 = 21, kCfgTel2 = 37, kCfgHost = 384, kCfgGprsHost = 242;

// The swiped card's track 2 for the request.
char g_track[sizeof Track2];

unsigned char *record() { return reinterpret_cast<unsigned char *>(&_SupInfo); }
const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

// Text into a record field of width bytes, cut to leave its NUL.
void put(size_t at, size_t width, const char *text, size_t textCap) {
    // The field is zeroed first, so a shorter text leaves no remains of a longer one. The copy
    // stops at the smaller of textCap and width - 1: the PIN field with width 5 and cap 4 takes 4
    // characters, and a 15-byte phone field takes 14 of the 16 available.
    memset(record() + at, 0, width);
    const size_t n = text ? strnlen(text, textCap < width - 1 ? textCap : width - 1) : 0;
    memcpy(record() + at, text, n);
}
void put_le16(size_t at, unsigned v) {
    // Low byte first, whatever the processor's order: 7 is stored as 07 00.
    record()[at] = static_cast<unsigned char>(v);
    record()[at + 1] = static_cast<unsigned char>(v >> 8);
}

// The support PIN, the supporter id and the card leave memory once the request is over, whatever
// its end (they are never logged).
void forget_secrets() {
    // Clearing the first kMaker (12) bytes covers the id at 0 to 6 and the PIN at 7 to 11.
    // explicit_bzero is used because the compiler may drop a plain memset of data that is not read
    // again.
    explicit_bzero(record(), kMaker);
    explicit_bzero(g_track, sizeof g_track);
    explicit_bzero(Track2, sizeof Track2);
}

const char *message_title() { return settings_message_title(); }

void set_text(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }

std::string field_text(const IsoMessage &m, int n) {
    // A field that is absent gives an empty string, which the caller treats as a bad answer. The
    // bytes are copied by length, so no NUL is needed and the text outlives the message.
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}

void error_box(const char *text) { MSG_Generator(nullptr, text, nullptr, settings_tr("Error", "\xce\xd8\xc7"), nullptr, 1); }

// The link part of the record by the connection type.
void fill_link() {
    // Without a configuration the type is 0, which matches no branch below, so cfg() is not read
    // through a null pointer.
    const unsigned type = _TermConfig ? _TermConfig->connectionType : 0;
    put_le16(kLinkType, type);
    // Type 3 combines dial-up with a network link, so it gets both phone numbers here and a host
    // address below; type 2 gets the numbers alone.
    if (type == 2 || type == 3) {
        put(kTel1, 15, reinterpret_cast<const char *>(cfg() + kCfgTel1), 16);
        put(kTel2, 15, reinterpret_cast<const char *>(cfg() + kCfgTel2), 16);
    }
    // 0 means no address to copy. For type 7 the source depends on which link is up: offset 384
    // while Wi-Fi is connected, 242 for cellular. A state other than 0 or 1 leaves the field
    // blank.
    size_t host = 0;
    if (type == 1 || type == 3 || type == 5 || type == 6) host = kCfgHost;
    if (type == 7 && IsWifiConnectedInDual.load() == 1) host = kCfgHost;
    if (type == 7 && IsWifiConnectedInDual.load() == 0) host = kCfgGprsHost;
    if (host) put(kHost, 16, reinterpret_cast<const char *>(cfg() + host), 16);
}

}  // namespace

// Refills the list in the running language. Values run from 0 to 5 in table order, and that number
// goes to the host as the service code, so reordering the rows changes what is reported.
void InitializeSupportData(void) {
    static const char *const kTitles[6][2] = {
        {"PM", "\x81\xd4\xca\xed\xc8\xc7\xe4\xed \xcf\xe6\xd1\xe5 \xc7\xed"},
        {"EM", "\x81\xd4\xca\xed\xc8\xc7\xe4\xed \xc7\xd6\xd8\xd1\xc7\xd1\xed"},
        {"Install", "\xe4\xd5\xc8"},
        {"Uninstall", "\xcc\xe3\xda \xc2\xe6\xd1\xed"},
        {"Bad Install", "\xdb\xed\xd1\xde\xc7\xc8\xe1 \xe4\xd5\xc8"},
        {"Update", "\xc8\xd1\xe6\xd2 \xd1\xd3\xc7\xe4\xed"},
    };
    for (int i = 0; i < 6; ++i) {
        i_Support_Type[i].title = settings_tr(kTitles[i][0], kTitles[i][1]);
        i_Support_Type[i].value = i;
        i_Support_Type[i].count = 6;
        i_Support_Type[i].reserved = 0;
    }
}

int fnPMService(int) {
    InitializeSupportData();
    // The whole record: a field this request leaves alone (the numbers or address of another
    // link type) must not carry an earlier request's value.
    explicit_bzero(record(), kRecord);
    explicit_bzero(g_track, sizeof g_track);
    // Removes a card handler left from before, so that it does not react to a swipe during PIN
    // entry.
    UnRegisterEvent(EVT_CARD);
    return fnPMService_SupportPin();
}

int fnPMService_SupportPin(void) {
    Frm_GetTxt(message_title(), settings_tr("Support Pin", "\xd1\xe3\xd2 \x81\xd4\xca\xed\xc8\xc7\xe4"), "...",
               fnPMService_SupportPin_Callback, 4, 4, 1, "");
    return 0;
}

int fnPMService_SupportPin_Callback(char *text) {
    // Taken as typed: the host checks it.
    put(kPin, 5, text, 4);
    return fnPMService_SwipedCard();
}

int fnPMService_SwipedCard(void) {
    // Registered before the prompt appears, so a quick swipe is not missed. The function given to
    // the box wipes the secrets and returns to idle.
    RegisterEvent(EVT_CARD, fnPMService_SwipedCard_Callback, 0);
    MSG_Generator(nullptr, "Swipe Card", nullptr,
                  settings_tr("Attention", "\xca\xe6\xcc\xe5"), [](void *) {
                      forget_secrets();
                      return FN_Show_App_Idle();
                  },
                  1);
    return 0;
}

// Keeps the track, cut to leave its NUL, and calls the centre. No data gives an empty track. A
// failed call ends the request here: the card event is released and the secrets are wiped before
// the message is shown.
int fnPMService_SwipedCard_Callback(void *data) {
    const char *track = static_cast<const char *>(data);
    memset(g_track, 0, sizeof g_track);
    if (track) memcpy(g_track, track, strnlen(track, sizeof g_track - 1));
    if (CalltoCenter() != 0) {
        UnRegisterEvent(EVT_CARD);
        forget_secrets();
        MSG_Generator(nullptr, settings_tr("Connection Error", "\xda\xcf\xe3 \xc7\xd1\xca\xc8\xc7\xd8 \xc8\xc7 \xe3\xd1\x98\xd2"),
                      nullptr, message_title(), nullptr, 1);
        return 0;
    }
    NotificationAction(1);
    return fnPMService_SupporterId();
}

int fnPMService_SupporterId(void) {
    Frm_GetTxt(message_title(), settings_tr("Supporter ID", "\xd4\xe4\xc7\xd3\xe5 \x81\xd4\xca\xed\xc8\xc7\xe4"), "...",
               fnPMService_SupporterId_Callback, 1, 6, 6, "");
    return 0;
}

int fnPMService_SupporterId_Callback(char *text) {
    put(kSupporterId, 7, text, 6);
    return fnPMService_SupportType();
}

int fnPMService_SupportType(void) {
    Frm_GetType(message_title(), settings_tr("Support Type", "\xe4\xe6\xda \xd3\xd1\xe6\xed\xd3"),
                reinterpret_cast<void *>(&fnPMService_SupportType_Callback), i_Support_Type, 5);
    return 0;
}

// Last page of the chain. It completes the record, sends it and reads the answer. After the send,
// each outcome wipes the secrets, frees both messages and goes to idle.
int fnPMService_SupportType_Callback(int value) {
    UnRegisterEvent(EVT_CARD);
    put(kSerial, 8, _TransSerial, 6);
    put_le16(kService, static_cast<unsigned>(value));
    fill_link();
    // Four bytes with the NUL, filling the maker field from 12 to 15 exactly.
    memcpy(record() + kMaker, "ZUN", 4);
    char serial[64], pn[64];
    memset(serial, 0, sizeof serial);
    memset(pn, 0, sizeof pn);
    VqReadSN(serial);
    VqEXReadSN(pn);
    // A NUL is forced at the end because both buffers are used as C strings below, even if a
    // reader filled them completely.
    serial[sizeof serial - 1] = pn[sizeof pn - 1] = 0;

    IsoMessage request, answer;
    memset(&request, 0, sizeof request);
    memset(&answer, 0, sizeof answer);
    CreateMessage("0700", &request);
    set_text(&request, 3, "100009");
    set_text(&request, 11, "000001");
    set_text(&request, 35, g_track);
    set_text(&request, 55, std::string(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version)));
    set_text(&request, 56, std::string(serial) + "+POS");
    set_text(&request, 57, pn);
    // Given with its fixed length of 78, since the record contains NULs and a string copy would
    // stop at the first one.
    SetField(&request, 58, record(), static_cast<int>(kRecord));
    TrnMngOptions options;
    memset(&options, 0, sizeof options);
    options.ownReceiveNotice = 1;
    snprintf(options.receiveNotice.title, sizeof options.receiveNotice.title, "%s",
             settings_tr("Support Report", "\x90\xd2\xc7\xd1\xd4 \x81\xd4\xca\xed\xc8\xc7\xe4\xed"));
    snprintf(options.receiveNotice.lines[1], sizeof options.receiveNotice.lines[1], "%s",
             settings_tr("Receiving Data", "\xcf\xd1\xed\xc7\xdd\xca \xc7\xd8\xe1\xc7\xda\xc7\xca"));
    const int r = trnMng_doTransaction(&request, &answer, &options);
    // The request's copy of the card and the record go with the message.
    if (request.fields[35]) explicit_bzero(request.fields[35]->data, static_cast<size_t>(request.fields[35]->len));
    if (request.fields[58]) explicit_bzero(request.fields[58]->data, static_cast<size_t>(request.fields[58]->len));
    if (r != TRN_OK) {
        COMMS_Disconnect();
        forget_secrets();
        error_box(settings_tr("TXN Received Error", "\xce\xd8\xc7 \xcf\xd1 \xca\xd1\xc7\x98\xe4\xd4"));
    } else {
        const std::string code = field_text(answer, 39);
        char text[40] = {0};
        // Success needs a two-character code that Txn_TransResponse answers with 0. Otherwise text
        // holds the message for that code, and a code of another length gets the general error
        // text.
        if (code.size() == 2 && Txn_TransResponse(code.c_str(), text) == 0) {
            MSG_Generator(nullptr, settings_tr("Successful", "\xda\xe3\xe1\xed\xc7\xca \xe3\xe6\xdd\xde"), nullptr,
                          message_title(), nullptr, 2);
            // Printed before the wipe, while the record still holds the visit's data.
            Rep_PrintPMService();
            forget_secrets();
        } else {
            COMMS_Disconnect();
            forget_secrets();
            error_box(code.size() == 2 ? text : settings_tr("TXN Received Error", "\xce\xd8\xc7 \xcf\xd1 \xca\xd1\xc7\x98\xe4\xd4"));
        }
    }
    ISO_FreeMem(&request);
    ISO_FreeMem(&answer);
    FN_Show_App_Idle();
    return 0;
}
