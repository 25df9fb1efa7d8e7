// The authorisation table of corehostd's services: (service, code, uid) -> allowed.
#include <gtest/gtest.h>

#include "corehost/access.h"

namespace {

using corehost::Service;

TEST(AccessTable, Rows) {
    struct Case {
        Service service;
        uint32_t code;
        int32_t word;
        uid_t uid;
        bool allowed;
    } cases[] = {
        // Reboot, power-off, the reboot broadcast, the deep sleep and the timed sleep.
        {Service::Pm, 1, 0, 0, true},        {Service::Pm, 1, 0, 999, true},
        {Service::Pm, 1, 0, 1000, false},    {Service::Pm, 1, 0, 10000, false},
        {Service::Pm, 2, 0, 999, true},      {Service::Pm, 2, 0, 20000, false},
        {Service::Pm, 2, 0, 25000, false},   {Service::Pm, 4, 0, 999, true},
        {Service::Pm, 4, 0, 1000, false},    {Service::Pm, 3, 2, 999, true},
        {Service::Pm, 3, 2, 1000, false},    {Service::Pm, 3, 2, 25000, false},
        {Service::Pm, 103, 5, 999, true},    {Service::Pm, 103, 5, 10000, false},
        // Levels 0 and 1 and the battery readings stay open.
        {Service::Pm, 3, 0, 25000, true},    {Service::Pm, 3, 1, 25000, true},
        {Service::Pm, 100, 0, 25000, true},  {Service::Pm, 101, 0, 25000, true},
        {Service::Pm, 102, 0, 25000, true},
        // The factory nvram.
        {Service::Autostartup, 1, 0, 0, true},      {Service::Autostartup, 2, 0, 999, true},
        {Service::Autostartup, 1, 0, 1000, false},  {Service::Autostartup, 2, 0, 10001, false},
        {Service::Autostartup, 1, 0, 25000, false}, {Service::Multi, 1, 0, 999, true},
        {Service::Multi, 1, 0, 1000, false},        {Service::Multi, 2, 0, 25000, true},
        {Service::Vold, 1, 0, 999, true},           {Service::Vold, 2, 0, 1000, false},
        // Recording: anyone connects; the session objects go to the connected client.
        {Service::Record, 1, 0, 25000, true},       {Service::RecordObject, 2, 0, 25000, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(corehost::access_allowed(c.service, c.code, c.uid, c.word), c.allowed)
            << static_cast<int>(c.service) << " " << c.code << " " << c.word << " " << c.uid;
}

TEST(AccessTable, ClientRow) {
    // Record code 5: the connected client's euid, or a system program; never without a client.
    EXPECT_TRUE(corehost::access_allowed(Service::Record, 5, 10001, 0, 10001));
    EXPECT_FALSE(corehost::access_allowed(Service::Record, 5, 10002, 0, 10001));
    EXPECT_FALSE(corehost::access_allowed(Service::Record, 5, 1000, 0, 10001));
    EXPECT_TRUE(corehost::access_allowed(Service::Record, 5, 999, 0, 10001));
    EXPECT_FALSE(corehost::access_allowed(Service::Record, 5, 10001, 0, -1));
}

}  // namespace
