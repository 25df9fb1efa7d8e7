// Stand-ins for the external PIN pad (see mstandin/pinpad.h).
#include "mstandin/pinpad.h"
#include "mpinpad/link.h"
#include "mstandin/hubscript.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "sim/client.h"

namespace standin_pinpad {
// Plays the external PIN pad from scripts. Most calls go through scripted, which looks in the
// test's own answers first, then asks the hub, then uses a default, and through logged, which
// writes both calls and the call log. The prompts and the card swipe go straight to
// standin_hub::scripted_call, so answers does not steer them and calls does not list them. Since
// reset also clears the module flags and the swipe text, tests set those after it.
std::vector<int> notices;
std::vector<std::string> calls;
std::map<std::string, std::deque<int>> answers;
std::map<std::string, std::deque<std::string>> tokens;
uint8_t event_kind = 0;
void reset() {
    notices.clear();
    calls.clear();
    answers.clear();
    tokens.clear();
    event_kind = 0;
    pedIsActive = 1;
    pinpad_hasClessModule = 0;
    pinpad_hasMsrModule = 0;
    swipe_track2.clear();
}
}  // namespace standin_pinpad

namespace {
int scripted(const char *name, int fallback) {
    // Indexing creates an empty queue for a name not seen before, which then counts as no local
    // answer.
    auto &q = standin_pinpad::answers[name];
    if (q.empty()) return standin_hub::answer(name, false, 0, fallback);
    int r = q.front();
    q.pop_front();
    return r;
}

int logged(const char *name, int result, const std::string &args) {
    standin_pinpad::calls.push_back(std::string(name) + "(" + args + ") = " + std::to_string(result));
    sim::calllog(name, result, "%s", args.c_str());
    return result;
}

// A token read: the scripted result; on 0 the next scripted text, cut to the 600-byte buffer.
int token_read(const char *name, char *buf) {
    // Without a script the read fails with -1 and buf is not touched.
    int r = scripted(name, -1);
    if (r == 0) {
        auto &q = standin_pinpad::tokens[name];
        // A scripted 0 with no text queued is a successful read of an empty string.
        std::string t = q.empty() ? std::string() : q.front();
        if (!q.empty()) q.pop_front();
        memset(buf, 0, 600);
        // At most 599 bytes are copied into the 600 zeroed ones, so the text always ends in a
        // zero.
        memcpy(buf, t.data(), t.size() < 599 ? t.size() : 599);
    }
    return logged(name, r, "");
}
}  // namespace

extern "C" int NotifyPinPad(int kind) {
    // Kept in notices only; these calls do not appear in calls.
    standin_pinpad::notices.push_back(kind);
    return 0;
}

int VQPinPadClessCheckEvent(uint8_t *type, uint8_t *serial, uint8_t *id, uint8_t *data) {
    // An inactive pad answers -4444 without using up a scripted result.
    int r = pedIsActive.load() ? scripted("VQPinPadClessCheckEvent", 255) : -4444;
    if (r == 0) {
        static const uint8_t uid[5] = {4, 0x11, 0x22, 0x33, 0x44};
        // Each output pointer may be null and is then skipped; serial needs room for 5 bytes.
        if (type) *type = 'B';
        if (serial) memcpy(serial, uid, sizeof uid);
        if (id) *id = 1;
        if (data) data[0] = standin_pinpad::event_kind;
    }
    return logged("VQPinPadClessCheckEvent", r, "");
}

int VQPP_ManaNCFGetData(char *buf) { return token_read("VQPP_ManaNCFGetData", buf); }


/* ---- the pad's prompts and card reader ---- */
namespace standin_pinpad {
std::string swipe_track2;
}  // namespace standin_pinpad
int VqPP_FrmTxtShow_ConfirmAmount_Old(const char *amount) {
    // A null amount is logged as empty text, since a std::string cannot be built from null.
    // Unscripted, the answer is 27.
    return standin_hub::scripted_call("VqPP_FrmTxtShow_ConfirmAmount_Old", 27, amount ? amount : "");
}
int VqPP_FrmTxtShowPass(int kind) { return standin_hub::scripted_call("VqPP_FrmTxtShowPass", 0, std::to_string(kind)); }
int ExPedMagReset(void) { return standin_hub::scripted_call("ExPedMagReset", 0); }
int ExPedMagSwipe(int seconds, char *out) {
    int r = standin_hub::scripted_call("ExPedMagSwipe", -1, std::to_string(seconds));
    // Of 0 to 7, these are the results with the bit of value 2 set. With any other result out
    // stays as it was.
    if ((r == 2 || r == 3 || r == 6 || r == 7) && out) {
        memset(out, 0, 38);
        // out needs 38 bytes: a 40-character text is cut to its first 37, and the zero fill ends
        // it.
        memcpy(out, standin_pinpad::swipe_track2.c_str(), std::min<size_t>(standin_pinpad::swipe_track2.size(), 37));
    }
    return r;
}
int VQPP_HasMsrModule(void) { return logged("VQPP_HasMsrModule", scripted("VQPP_HasMsrModule", 255), ""); }
// Takes no script, so the answer is 255 in every test.
int PP_Test_PinPad_Module(void) { return logged("PP_Test_PinPad_Module", 255, ""); }
