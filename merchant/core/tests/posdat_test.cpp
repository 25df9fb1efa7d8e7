// posdat over the checked-in fixture files prints exactly the checked-in golden text.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/posdat.h"
#include "simtest/terminal.h"

namespace {

const std::string kDir = std::string(CORE_TEST_DIR) + "/posdat";

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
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
    for (const char *secret : {"4321", "abcde", "pass phrase", "10 11 12"}) {
        EXPECT_EQ(hidden.out.find(secret), std::string::npos) << secret;
    }
    auto shown = posdat({"--secrets", kDir + "/fixtures/F2.DAT", kDir + "/fixtures/F32.DAT",
                         kDir + "/fixtures/F1.DAT"});
    EXPECT_EQ(shown.status, 0);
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
    EXPECT_FALSE(posdat::decode("F99.DAT", bytes, sizeof bytes, false, out));
    auto r = posdat({kDir + "/golden.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("golden.txt: not a file this tool decodes"), std::string::npos);
}

}  // namespace
