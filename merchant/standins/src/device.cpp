// Stand-ins for calls of the device layer (see mstandin/device.h).
#include "mstandin/device.h"

#include <string.h>

#include "sim/client.h"

namespace standin_device {
int model = 0;
std::map<std::string, std::deque<int>> answers;
std::vector<std::string> calls;
uint8_t block[16];
void reset() {
    model = 0;
    answers.clear();
    calls.clear();
    memset(block, 0, sizeof block);
}
}  // namespace standin_device

namespace {
int scripted(const char *name, int fallback) {
    auto &q = standin_device::answers[name];
    if (q.empty()) return fallback;
    int r = q.front();
    q.pop_front();
    return r;
}

int logged(const char *name, int result, const std::string &args) {
    standin_device::calls.push_back(std::string(name) + "(" + args + ") = " + std::to_string(result));
    sim::calllog(name, result, "%s", args.c_str());
    return result;
}

std::string ch(int c) { return std::string("'") + static_cast<char>(c) + "'"; }
}  // namespace

extern "C" {
void VqScrSetIcon(int, int) {}
int VqModelCode(void) { return standin_device::model; }

int VqPiccDetect(int mode, uint8_t *type, uint8_t *serial, uint8_t *id, uint8_t *data) {
    (void)data;
    int r = scripted("VqPiccDetect", 255);
    if (r == 0) {
        static const uint8_t uid[5] = {4, 0xA1, 0xB2, 0xC3, 0xD4};
        if (type) *type = (mode == 'm' || mode == 'M') ? 'M' : 'B';
        if (serial) memcpy(serial, uid, sizeof uid);
        if (id) *id = 1;
    }
    return logged("VqPiccDetect", r, ch(mode));
}

int VqM1Authority(int kind, int block, const uint8_t *key, const uint8_t *uid) {
    int r = (key && uid) ? scripted("VqM1Authority", 1) : 1;
    return logged("VqM1Authority", r, ch(kind) + ", " + std::to_string(block));
}

int VqM1ReadBlock(int block, uint8_t *out) {
    int r = out ? scripted("VqM1ReadBlock", 1) : 1;
    if (r == 0) memcpy(out, standin_device::block, sizeof standin_device::block);
    return logged("VqM1ReadBlock", r, std::to_string(block));
}

int VqPiccOpen(void) { return logged("VqPiccOpen", scripted("VqPiccOpen", 255), ""); }
void VqIccClose(void) { logged("VqIccClose", 0, ""); }
}
