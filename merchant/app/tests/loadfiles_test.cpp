// Start-up loading: the bill identifiers' table bound, the terminal identifier rule, and the
// folding of the bill service's two payment groups.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "mapp/startup.h"
#include "device/testdir.h"

namespace {

class Loading : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        AppInfoRecord info{};
        strcpy(info.appName, "app");
        ASSERT_EQ(fileMng_UpdateAppInfo(&info), 1);
        TerminalConfig cfg{};
        strcpy(cfg.terminalId, "12345678");
        ASSERT_EQ(fileMng_UpdateTerminalConfig(&cfg), 1);
    }
};

// F29.DAT holding more records than the table: the table is filled and nothing beyond it is
// written (the guard bytes after the table stay as they were); a short last record is dropped.
TEST_F(Loading, BillIdentifiersStopAtTheTable) {
    struct Case {
        size_t bytes;
        int count;
    } cases[] = {{35 * 44, 30}, {30 * 44, 30}, {3 * 44 + 10, 3}, {0, 0}};
    for (const Case &c : cases) {
        std::vector<uint8_t> file(c.bytes);
        for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(1 + i / 44);
        put("F29.DAT", file);
        BrindleCount = -1;
        ASSERT_EQ(LoadSysFile(), 0);
        EXPECT_EQ(BrindleCount, c.count) << c.bytes;
        EXPECT_EQ(brindleArray[0], c.count ? 1 : 0);
        if (c.count) {
            EXPECT_EQ(brindleArray[c.count * 44 - 1], c.count);
        }
        if (c.count < 30) {
            EXPECT_EQ(brindleArray[c.count * 44], 0) << "the short record is not kept";
        }
    }
}

// An empty terminal identifier counts as no configuration although F2.DAT exists.
TEST_F(Loading, EmptyTerminalIdentifierIsNoConfiguration) {
    TerminalConfig cfg{};
    ASSERT_EQ(fileMng_UpdateTerminalConfig(&cfg), 1);
    EXPECT_EQ(LoadSysFile(), -1);
}

PaymentGroupRecord group(uint32_t id) {
    PaymentGroupRecord g{};
    wr_le32(g.groupId, id);
    return g;
}
PaymentServiceRecord service(uint32_t id, uint32_t groupId) {
    PaymentServiceRecord s{};
    wr_le32(s.serviceId, id);
    wr_le32(s.groupId, groupId);
    return s;
}
PaymentParameterRecord bill_parameter(uint32_t serviceId) {
    PaymentParameterRecord p{};
    wr_le32(p.serviceId, serviceId);
    memcpy(p.procCodes, "1,400000", 8);
    return p;
}

// The bill service over two groups: the other groups come first, then one merged group, and the
// group kept and the services agree on its identifier whichever of the two comes first.
TEST_F(Loading, BillGroupsFoldIntoOneKeptLast) {
    struct Case {
        std::vector<uint32_t> groups;  // in table order
        uint32_t firstFound, secondFound;
        std::vector<uint32_t> after;
    } cases[] = {
        {{10, 20, 30}, 10, 20, {30, 10}},
        {{20, 10, 30}, 10, 20, {30, 20}},  // the second group's record comes first
        {{10, 30}, 10, 10, {10, 30}},      // the service under one group only: unchanged
    };
    for (const Case &c : cases) {
        PaySrvcGroupCount = static_cast<int>(c.groups.size());
        for (size_t i = 0; i < c.groups.size(); ++i) _PaySrvcGroups[i] = group(c.groups[i]);
        PaymentServiceCount = 3;
        _PaymentService[0] = service(7, c.firstFound);
        _PaymentService[1] = service(7, c.secondFound);
        _PaymentService[2] = service(8, 30);
        PaymentParamCount = 1;
        _PaymentParam[0] = bill_parameter(7);
        EXPECT_EQ(brindleProcess(), 0);
        ASSERT_EQ(PaySrvcGroupCount, static_cast<int>(c.after.size()));
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(rd_le32(_PaySrvcGroups[i].groupId), c.after[i]) << i;
        if (c.after.size() < c.groups.size()) {
            const uint32_t kept = rd_le32(_PaySrvcGroups[PaySrvcGroupCount - 1].groupId);
            EXPECT_EQ(rd_le32(_PaymentService[0].groupId), kept);
            EXPECT_EQ(rd_le32(_PaymentService[1].groupId), kept);
        }
        EXPECT_EQ(rd_le32(_PaymentService[2].groupId), 30u);
    }
}

}  // namespace
