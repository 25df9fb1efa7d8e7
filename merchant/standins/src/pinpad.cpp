// Stand-ins for the external PIN pad (see mstandin/pinpad.h).
#include "mstandin/pinpad.h"
#include "mstandin/hubscript.h"

#include <string.h>

#include "sim/client.h"

std::atomic<uint8_t> pedIsActive{1};

namespace standin_pinpad {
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
}
}  // namespace standin_pinpad

namespace {
int scripted(const char *name, int fallback) {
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
    int r = scripted(name, -1);
    if (r == 0) {
        auto &q = standin_pinpad::tokens[name];
        std::string t = q.empty() ? std::string() : q.front();
        if (!q.empty()) q.pop_front();
        memset(buf, 0, 600);
        memcpy(buf, t.data(), t.size() < 599 ? t.size() : 599);
    }
    return logged(name, r, "");
}
}  // namespace

int GetRecvPackLen(const unsigned char *frame) {
    switch (frame[0]) {
        case 0x02: case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xFF:
            return (frame[1] << 8 | frame[2]) + 4;
        default:
            return frame[1] + 3;
    }
}

extern "C" int NotifyPinPad(int kind) {
    standin_pinpad::notices.push_back(kind);
    return 0;
}

int VQPinPadClessCheckEvent(uint8_t *type, uint8_t *serial, uint8_t *id, uint8_t *data) {
    int r = pedIsActive.load() ? scripted("VQPinPadClessCheckEvent", 255) : -4444;
    if (r == 0) {
        static const uint8_t uid[5] = {4, 0x11, 0x22, 0x33, 0x44};
        if (type) *type = 'B';
        if (serial) memcpy(serial, uid, sizeof uid);
        if (id) *id = 1;
        if (data) data[0] = standin_pinpad::event_kind;
    }
    return logged("VQPinPadClessCheckEvent", r, "");
}

int VQPP_ManaNCFGetData(char *buf) { return token_read("VQPP_ManaNCFGetData", buf); }
int VQManaNCFGetData(char *buf) { return token_read("VQManaNCFGetData", buf); }
int VQRightelNCFGetData(char *buf) { return token_read("VQRightelNCFGetData", buf); }

void VqPP_ShowMessage(const char *line1, const char *line2) {
    logged("VqPP_ShowMessage", 0, std::string("\"") + (line1 ? line1 : "") + "\", \"" + (line2 ? line2 : "") + "\"");
}

int ExPedWaitTimer(int time) { return logged("ExPedWaitTimer", 0, std::to_string(time)); }
