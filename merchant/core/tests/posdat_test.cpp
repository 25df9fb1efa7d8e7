// posdat over the checked-in fixture files prints exactly the checked-in golden text.
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/posdat.h"
#include "simtest/terminal.h"

namespace {

// Checks the decoder from two sides. Some tests run the posdat program in a simulated terminal and
// judge its exit status, output and error text. Others call posdat::decode directly on bytes built
// in memory, where the file name passed in selects the layout and the text comes back through a
// string. No state is shared between tests, so they can run in any order.
const std::string kDir = std::string(CORE_TEST_DIR) + "/posdat";

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened is reported here with its path but does not stop the test; it
    // then reads as empty text.
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

simtest::RunResult posdat(const std::vector<std::string> &args) {
    simtest::Terminal term(simtest::Terminal::Options{false, false});
    std::vector<std::string> argv{simtest::bin("posdat")};
    argv.insert(argv.end(), args.begin(), args.end());
    return term.run(argv);
}

TEST(Posdat, FixturesPrintTheGoldenText) {
    auto r = posdat({kDir + "/fixtures"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_text(kDir + "/golden.txt"));
}

TEST(Posdat, SecretsOnlyOnRequest) {
    auto hidden =
        posdat({kDir + "/fixtures/F2.DAT", kDir + "/fixtures/F32.DAT", kDir + "/fixtures/F1.DAT"});
    EXPECT_EQ(hidden.status, 0);
    // The second run below finds these same texts in the same files, so their absence here means
    // they were withheld, not that the fixtures lack them.
    for (const char *secret : {"4321", "abcde", "pass phrase", "10 11 12"}) {
        EXPECT_EQ(hidden.out.find(secret), std::string::npos) << secret;
    }
    auto shown = posdat({"--secrets", kDir + "/fixtures/F2.DAT", kDir + "/fixtures/F32.DAT",
                         kDir + "/fixtures/F1.DAT"});
    EXPECT_EQ(shown.status, 0);
    // The padding is part of the match, so a change of column width fails here too.
    EXPECT_NE(shown.out.find("merchantPassword           \"4321\""), std::string::npos);
    EXPECT_NE(shown.out.find("\"abcde\""), std::string::npos);
    EXPECT_NE(shown.out.find("\"pass phrase 1\""), std::string::npos);
    EXPECT_NE(shown.out.find("macKey                     10 11 12"), std::string::npos);
    EXPECT_EQ(shown.out.find("<secret"), std::string::npos);
}

TEST(Posdat, ShortFilesAndUnknownNames) {
    std::string out;
    const uint8_t bytes[10] = {'S', 'V', 'E', 'R', '_', '1', 0, 0, 0, 0};
    ASSERT_TRUE(posdat::decode("F2.DAT", bytes, sizeof bytes, false, out));
    EXPECT_NE(out.find("(short: 10 of 772 bytes, the rest shown as zero)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("hdr.tag                    \"SVER_1\""), std::string::npos) << out;
    out.clear();
    // The bytes are those accepted above; only the name differs, and that alone makes decode
    // refuse.
    EXPECT_FALSE(posdat::decode("F99.DAT", bytes, sizeof bytes, false, out));
    auto r = posdat({kDir + "/golden.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("golden.txt: not a file this tool decodes"), std::string::npos);
}

// The QR records' circular files: numbered from the oldest as their readers number them, also
// once the writes have wrapped round (capacity 3, five records written: the third is the oldest).
TEST(Posdat, QrRecordFilesOldestFirstAfterWrapping) {
    std::vector<uint8_t> f(12 + 3 * 92, 0);
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    le32(0, 3);
    le32(4, 92);
    le32(8, 12 + 2 * 92);  // the sixth write would go to the third slot
    // Writes four and five land on slots 0 and 1 again, so the slots end up holding ID4, ID5, ID3.
    const size_t slot_of[5] = {0, 1, 2, 0, 1};
    for (int k = 0; k < 5; ++k) {
        uint8_t *r = f.data() + 12 + slot_of[k] * 92;
        memcpy(r, "SVER_1", 6);
        const std::string id = "ID" + std::to_string(k + 1);
        memcpy(r + 33, id.c_str(), id.size() + 1);
        r[76] = static_cast<uint8_t>(k % 2);
    }
    std::string out;
    ASSERT_TRUE(posdat::decode("F27.DAT", f.data(), f.size(), false, out));
    EXPECT_NE(out.find("capacity 3, record size 92, next offset 196, 3 records"), std::string::npos) << out;
    const size_t a = out.find("\"ID3\""), b = out.find("\"ID4\""), c = out.find("\"ID5\"");
    ASSERT_NE(a, std::string::npos) << out;
    // npos is the largest size_t, so a missing ID5 would still satisfy b < c; hence the separate
    // test.
    EXPECT_TRUE(a < b && b < c && c != std::string::npos) << out;
    EXPECT_LT(out.find("[1] at 196"), a);
    EXPECT_EQ(out.find("\"ID1\""), std::string::npos) << "overwritten";
    out.clear();
    // Seven bytes cannot hold the 12-byte header, yet the name is known, so decode succeeds and
    // notes the lack.
    ASSERT_TRUE(posdat::decode("F28.DAT", f.data(), 7, false, out));
    EXPECT_NE(out.find("(no header)"), std::string::npos) << out;
}

}  // namespace
