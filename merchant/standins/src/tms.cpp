// The management library's double for the remote-update tests (see mstandin/tms.h).
#include "mstandin/tms.h"
#include "mstandin/hubscript.h"

#include <string.h>

#include "mhost/tmsupdate.h"
#include "sim/client.h"
#include "tms/kestrum.h"

namespace standin_tms {
// Replaces the management library's three load calls through the table g_TmsLoadCalls. After reset
// the table holds the doubles below, which take a scripted result, record the call with its
// parameters as text and download nothing; use_library puts the library's own functions in their
// place. A test therefore calls reset first and then queues its answers, since reset also empties
// them.
std::vector<std::string> calls;
std::map<std::string, std::deque<int>> answers;
// The SIM PIN and passwords from the connect parameters go here, for a test to compare. They are
// kept out of the text from describe, because that text is written to the call log.
std::map<std::string, std::string> secrets;
}  // namespace standin_tms

namespace {

const TmsLoadCalls library_calls = {KestrumSetStyle, KestrumRemoteLoadApp, GetLoadedTaskNum};

// Order of sources: the test's queue for this name, then the hub, then the given default.
int answer(const char *name, int otherwise) {
    auto &q = standin_tms::answers[name];
    if (q.empty()) return standin_hub::answer(name, false, 0, otherwise);
    int r = q.front();
    q.pop_front();
    return r;
}
void record(const char *name, const std::string &args, int r) {
    standin_tms::calls.push_back(std::string(name) + "(" + args + ") = " + std::to_string(r));
    sim::calllog(name, r, "%s", args.c_str());
}
// A null pointer becomes visible text, as std::string cannot be built from null.
std::string str(const char *p) { return p ? std::string(p) : std::string("(null)"); }

std::string describe(const TmsConnectParams *p) {
    if (!p) return "null";
    std::string s = "type=" + std::to_string(p->ucCommType) + " tid=" + str(p->pszTermID) +
                    " flag=" + std::to_string(p->ucLoadFlag);
    const auto &u = p->tUnion;
    // tUnion holds one link's parameters at a time and ucCommType tells which, so only the
    // matching member may be read.
    switch (p->ucCommType) {
        case TMS_LINK_LAN:
            s += " local=" + str(u.tTcp.psLocalIP) + " host=" + str(u.tTcp.psHost) +
                 " port=" + std::to_string(u.tTcp.usPort);
            break;
        case TMS_LINK_GPRS:
            s += " apn=" + str(u.tWireless.psApn) + " host=" + str(u.tWireless.psHost) +
                 " port=" + std::to_string(u.tWireless.usPort);
            // Each link type writes its own key, "pin", "password" or "pass", and a later call of
            // the same type overwrites it.
            standin_tms::secrets["pin"] = str(u.tWireless.psSimPin);
            break;
        case TMS_LINK_PPP:
            s += " tel=" + str(u.tPpp.psTelNo) + " user=" + str(u.tPpp.psUser) + " host=" + str(u.tPpp.psHost) +
                 " port=" + std::to_string(u.tPpp.usPort);
            standin_tms::secrets["password"] = str(u.tPpp.psPwd);
            break;
        case TMS_LINK_WIFI:
            s += " ssid=" + str(u.tWifi.psSsid) + " host=" + str(u.tWifi.psHost) +
                 " port=" + std::to_string(u.tWifi.usPort);
            standin_tms::secrets["pass"] = str(u.tWifi.psPwd);
            break;
        // Other link types yield only the common part: type, terminal ID and load flag.
        default: break;
    }
    return s;
}

int set_style(void *canvas) {
    // Only whether a canvas was passed is recorded, not its address, so the line is the same from
    // run to run.
    record("KestrumSetStyle", canvas ? "canvas" : "null", 0);
    return 0;
}
int remote_load(TmsConnectParams *params) {
    // Unscripted, the load fails with -1, so a test must queue a 0 or other result to get past it.
    const int r = answer("KestrumRemoteLoadApp", -1);
    record("KestrumRemoteLoadApp", describe(params), r);
    return r;
}
int loaded_task_num() {
    const int r = answer("GetLoadedTaskNum", -1);
    record("GetLoadedTaskNum", "", r);
    return r;
}

}  // namespace

namespace standin_tms {
void reset() {
    calls.clear();
    answers.clear();
    secrets.clear();
    // The doubles are installed here and not at program start, so a test that skips reset does not
    // get them from this code.
    g_TmsLoadCalls = TmsLoadCalls{set_style, remote_load, loaded_task_num};
}
// Calls made through the library's functions are not recorded by this code; calls, answers and
// secrets keep what they held.
void use_library() { g_TmsLoadCalls = library_calls; }
}  // namespace standin_tms
