// The authorisation table of corehostd's services.
#include "corehost/access.h"

namespace corehost {

namespace {

struct Row {
    Service service;
    uint32_t code;
    Who who;
};

// Rows that are not open to every caller. pm code 3 is listed by level in access_rule.
constexpr Row kRows[] = {
    {Service::Vold, 1, Who::System},         // mount
    {Service::Vold, 2, Who::System},         // unmount
    {Service::Autostartup, 1, Who::System},  // factory nvram "feature" rewritten
    {Service::Autostartup, 2, Who::System},
    {Service::Multi, 1, Who::System},        // nvram set
    {Service::Pm, 1, Who::System},           // reboot
    {Service::Pm, 2, Who::System},           // power off
    {Service::Pm, 4, Who::System},           // going to reboot (broadcast to every listener)
    {Service::Pm, 103, Who::System},         // timed sleep
    {Service::Record, 5, Who::Client},       // disconnect (stops the recording)
};

}  // namespace

Who access_rule(Service service, uint32_t code, int32_t word) {
    if (service == Service::Pm && code == 3) return word == 2 ? Who::System : Who::Anyone;
    for (const Row &r : kRows)
        if (r.service == service && r.code == code) return r.who;
    return Who::Anyone;
}

bool access_allowed(Service service, uint32_t code, uid_t euid, int32_t word, int64_t client_euid) {
    switch (access_rule(service, code, word)) {
        case Who::Anyone: return true;
        case Who::System: return euid < kFirstAppUid;
        case Who::Client:
            return euid < kFirstAppUid || (client_euid >= 0 && static_cast<int64_t>(euid) == client_euid);
    }
    return false;
}

}  // namespace corehost
