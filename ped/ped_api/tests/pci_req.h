// One whole request of component 64 or 66 through its command switch, in process: the header's
// little-endian words, the payload, and the answer taken apart; the fixture of a provisioned,
// blank terminal with its fingerprint table.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "ped_api/ped_pci.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_testroot.h"
#include "testhex.h"

namespace pcitest {

struct Answer {
    uint32_t comp = 0, cmd = 0, len = 0;
    int32_t rc = 0;
    pedtest::Bytes body;  // after the result
    pedtest::Bytes raw;   // the whole answer
};

inline Answer request(uint32_t comp, uint32_t command, const pedtest::Bytes &payload, int sock = -1) {
    auto put = [](pedtest::Bytes &b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto get = [](const uint8_t *p) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    };
    pedtest::Bytes r;
    put(r, comp);
    put(r, command);
    put(r, static_cast<uint32_t>(payload.size()));
    r.insert(r.end(), payload.begin(), payload.end());
    std::vector<uint8_t> ans(12 + 65536, 0xEE);
    if (comp == 66)
        vPedAdminApis(sock, r.data(), ans.data());
    else
        vPciPedApis(sock, r.data(), ans.data());
    Answer a;
    a.comp = get(&ans[0]);
    a.cmd = get(&ans[4]);
    a.len = get(&ans[8]);
    a.raw.assign(ans.begin(), ans.begin() + 12 + a.len);
    if (a.len >= 4) {
        a.rc = static_cast<int32_t>(get(&ans[12]));
        a.body.assign(ans.begin() + 16, ans.begin() + 12 + a.len);
    }
    return a;
}

class PciRoot : public pedtest::PedRoot {
  public:
    void SetUp() override {
        PedRoot::SetUp();
        ASSERT_EQ(iInitMkskKcvTab(), 0);
        PedRuntimeStateReset();
        PedSetRuntimeState(PED_STATE_BLANK);
    }
};

}  // namespace pcitest
