// A purchase answered by the switch peer and written to the journal by the test driver, read
// back with posdat.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ftk/testkit.h"

#include "hostfixture.h"

namespace {

using hostfix::HostLink;


TEST_F(HostLink, ApprovedPurchaseIsJournalled) {
    term.ctl("time set 2025-03-12T10:31:00");
    // Field 37 is 12 digits: an advice with another reference would be dropped by its sender, so
    // the purchase would not be kept.
    start_peer(R"({"rules":[{"mti":"0200","set":{"37":"000000012345","38":"A1B2C","46":"250312103045"}}]})");
    std::string out = drv({"--journal", "purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"code\":\"00\"")) << out;
    EXPECT_TRUE(has(out, "\"journal\":0")) << out;
    std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 4476u);
    EXPECT_EQ(j.substr(2 + 2168, 6), "\x25\x03\x12\x10\x30\x45");
    EXPECT_EQ(j.substr(2 + 2252, 4), std::string("\xC8\xD1\x03\x00", 4));

    auto r = term.run({simtest::bin("posdat"), term.path("/data/F36V2.DAT")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line : {"count 1, 1 slot", "hdr.tag                    \"SVER_2\"",
                             "amount                     \"12500\"", "rrn                        \"000000012345\"",
                             "approval                   \"0A1B2C\"", "dateTime                   25-03-12 10:30:45",
                             "dateNumber                 250312", "pan                        \"356768-**-8949\"",
                             "terminalId                 \"12345678\"", "originKind                 1"})
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    EXPECT_FALSE(has(r.out, "3567682554028949")) << r.out;
    // The whole record as posdat prints it, every field named.
    std::string listing = term.path("/journal.posdat");
    std::ofstream(listing) << r.out;
    ftktest::expect_golden_text(listing, std::string(HOST_TEST_DIR) + "/golden/journal_purchase.posdat");

    // A declined purchase leaves the journal as it was.
    restart_peer(R"({"rules":[{"mti":"0200","set":{"39":"51"}}]})");
    drv({"--journal", "purchase", "3567682554028949", "12500", "1234"});
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + 4476u);
}

}  // namespace
