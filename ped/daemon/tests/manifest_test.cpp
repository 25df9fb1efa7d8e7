/*
 * Checks how ManifestGetBin and AppInfoGetBin pick a program name out of small documents. Each
 * test makes its own simulated terminal and calls use_here() before the lookups, so that the
 * platform path given to a reader and term.path() of it name the same file. A lookup is judged by
 * its return code, 0 or -1, and mostly also by the text left in a 64-byte buffer.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ped_session.h"
#include "simtest/terminal.h"

namespace {

void write(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream truncates an earlier document and closes at the end of the statement,
    // so the reader called next sees the whole text.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Manifest, FindsBinThroughEveryConstruct) {
    simtest::Terminal term({.start_hub = false});
    term.use_here();
    // The CDATA section and the uses element carry decoy bin values. The character reference &#49;
    // is the digit 1, hence "bin/app1".
    write(term.path("/m/manifest.xml"),
          "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<!-- the application -->\n"
          "<!DOCTYPE manifest [<!ENTITY x \"y\">]>\n"
          "<manifest a=\"&amp;\"><![CDATA[<application bin='no'/>]]>\n"
          "  <uses bin=\"not-this\"/>\n"
          "  <application name=\"A&#x42;C\" bin=\"bin/app&#49;\"/>\n"
          "</manifest>\n");
    char out[64] = "";
    ASSERT_EQ(ManifestGetBin("/m/manifest.xml", out), 0);
    EXPECT_STREQ(out, "bin/app1");
}

TEST(Manifest, RefusalsTable) {
    simtest::Terminal term({.start_hub = false});
    term.use_here();
    struct Case {
        const char *name;
        std::string doc;
        int expected;
        // nullptr leaves the text unchecked.
        const char *bin;
    } cases[] = {
        {"no application element", "<manifest><other bin='x'/></manifest>", -1, ""},
        {"63 characters fit", "<application bin='" + std::string(63, 'a') + "'/>", 0, nullptr},
        {"64 characters do not", "<application bin='" + std::string(64, 'a') + "'/>", -1, ""},
        // The tokenizer is not fed after an error: a later bin is not found.
        {"error before the value", "<application><bad></x><application bin='z'/>", -1, ""},
    };
    for (const auto &c : cases) {
        write(term.path("/m/manifest.xml"), c.doc);
        char out[64] = "";
        EXPECT_EQ(ManifestGetBin("/m/manifest.xml", out), c.expected) << c.name;
        if (c.bin) {
            EXPECT_STREQ(out, c.bin) << c.name;
        }
    }
    char out[64];
    EXPECT_EQ(ManifestGetBin("/m/missing.xml", out), -1);
}

TEST(AppInfo, ReadsAppBin) {
    simtest::Terminal term({.start_hub = false});
    term.use_here();
    write(term.path("/i/appinfo"), "[app]\nbin=app1\nname=x\n");
    char out[64] = "";
    EXPECT_EQ(AppInfoGetBin("/i/appinfo", out), 0);
    EXPECT_STREQ(out, "app1");
    write(term.path("/i/appinfo"), "[other]\nbin=app1\n");
    // The same key under another section does not count.
    EXPECT_EQ(AppInfoGetBin("/i/appinfo", out), -1);
    EXPECT_EQ(AppInfoGetBin("/i/none", out), -1);
}

}  // namespace
