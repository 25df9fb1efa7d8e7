// The whitelist reader (hand-made files, cross-checked with protoc) and the SRED rule.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/whitelist.h"
#include "testutil.h"

namespace {

using insttest::bytes;

// One file the reader must accept, with the result it must give. The byte strings are protobuf
// wire data: 0x18 is field 3, the announced entry count, and 0x22 is field 4, one length-prefixed
// entry holding a name (0x0A) and a kind (0x38).
struct Readable {
    const char *what;
    std::vector<uint8_t> file;
    // In file order. An entry without a 0x38 field is expected to come out as kind 1, and one
    // without a name as "".
    std::vector<std::pair<std::string, int>> entries;  // name, kind
    // What whitelist_sred_mode must return: 1 for the cases here that hold a kind 2 or 3 entry, 0
    // for those with only kind 1 or no entries.
    int sred;
};

// Shared by the decode, protoc and pkgfmt tests, so a case added here must also be valid for
// whl.proto. Its position matters too: the pkgfmt test names files by index, so inserting a case
// in the middle renames the later ones in the golden transcript.
const std::vector<Readable> &readable_cases() {
    static const std::vector<Readable> cases = {
        {"one SRED entry",
         bytes({0x18, 0x01, 0x22, 0x07, 0x0A, 0x03, 'a', 'b', 'c', 0x38, 0x02}),
         {{"abc", 2}},
         1},
        {"two kind-1 entries",
         bytes({0x18, 0x02, 0x22, 0x05, 0x0A, 0x03, 'a', 'b', 'c', 0x22, 0x07, 0x0A, 0x03, 'd', 'e',
                'f', 0x38, 0x01}),
         {{"abc", 1}, {"def", 1}},
         0},
        {"no entries", bytes({0x18, 0x00}), {}, 0},
        {"three unnamed entries",
         bytes({0x18, 0x03, 0x22, 0x00, 0x22, 0x00, 0x22, 0x00}),
         {{"", 1}, {"", 1}, {"", 1}},
         0},
        {"unknown field skipped", bytes({0x18, 0x01, 0x22, 0x00, 0xF8, 0x01, 0x05}), {{"", 1}}, 0},
        {"huge announced count",
         bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x22, 0x00}),
         {{"", 1}},
         0},
        {"32-byte name",
         [] {
             // The longest name accepted. The entry length 0x22 is 34: two bytes of name tag and
             // length plus the 32 bytes of name.
             auto b = bytes({0x18, 0x01, 0x22, 0x22, 0x0A, 0x20});
             b.insert(b.end(), 32, 'n');
             return b;
         }(),
         {{std::string(32, 'n'), 1}},
         0},
        {"kind kept as its low byte",
         bytes({0x18, 0x01, 0x22, 0x03, 0x38, 0x81, 0x02}),
         {{"", 1}},
         0},
        {"header, info and trailer decoded",
         bytes({0x0A, 0x04, 0x08, 0x01, 0x12, 0x00, 0x12, 0x06, 0x0A, 0x00, 0x2A, 0x02,
                0x08, 0x01, 0x18, 0x01, 0x22, 0x02, 0x38, 0x03, 0x2A, 0x02, 0x08, 0x00}),
         {{"", 3}},
         1},
    };
    return cases;
}

TEST(Whitelist, ReadableFiles) {
    for (const auto &c : readable_cases()) {
        Whitelist *wl = nullptr;
        ASSERT_EQ(whitelist_decode(c.file.data(), c.file.size(), &wl), 0) << c.what;
        // Must stop the test on a mismatch, since the loop below indexes wl->entries by the
        // expected size.
        ASSERT_EQ(wl->count, c.entries.size()) << c.what;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(wl->entries[i].name, c.entries[i].first) << c.what;
            EXPECT_EQ(wl->entries[i].kind, c.entries[i].second) << c.what;
        }
        // The low-byte case shows why the kind matters here: 0x81 0x02 is the varint 257, whose
        // low byte is 1, so the result stays 0.
        EXPECT_EQ(whitelist_sred_mode(wl), c.sred) << c.what;
        // Never more room than the file can fill.
        EXPECT_LE(wl->reserved, c.file.size() / 2) << c.what;
        // A successful decode hands back a list that the caller closes.
        whitelist_close(wl);
    }
}

// protoc reads the same files the same way: the count it decodes and the entry names.
TEST(Whitelist, ReadableFilesAgreeWithProtoc) {
    simtest::Terminal term(insttest::no_hub());
    int i = 0;
    for (const auto &c : readable_cases()) {
        std::string path = term.path("/work/w" + std::to_string(i++));
        insttest::write_file(path, c.file);
        // protoc runs outside the reader and takes the file on standard input, so it gets the real
        // path from term.path rather than the /work path.
        auto r = insttest::sh(term,
                              "protoc --decode=WHL -I " INSTALLER_PROTO_DIR " whl.proto < " + path);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        size_t blocks = 0;
        // Each entry prints as one "entry {" block in protoc's text form; ++p steps past the match
        // so that the next search doesn't find it again.
        for (size_t p = 0; (p = r.out.find("entry {", p)) != std::string::npos; ++p)
            ++blocks;
        EXPECT_EQ(blocks, c.entries.size()) << c.what << "\n" << r.out;
        for (const auto &e : c.entries) {
            // The unnamed cases leave the name field out altogether, so protoc prints no name line
            // to look for.
            if (!e.first.empty()) {
                EXPECT_NE(r.out.find("name: \"" + e.first + "\""), std::string::npos) << c.what;
            }
        }
    }
}

// Each file breaks one rule and must give the same error code. The announced count is a limit that
// has to be known before the first entry, and the last field 3 wins: 5 followed by 1 allows one
// entry, so the second is refused. Wrong wire types fail even for known fields, whereas an unknown
// field is skipped in the readable cases.
TEST(Whitelist, UnreadableFiles) {
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
    } const cases[] = {
        {"more entries than announced", bytes({0x18, 0x02, 0x22, 0x00, 0x22, 0x00, 0x22, 0x00})},
        {"the later field 3 counts", bytes({0x18, 0x05, 0x18, 0x01, 0x22, 0x00, 0x22, 0x00})},
        {"field 4 before field 3", bytes({0x22, 0x00, 0x18, 0x01})},
        {"empty name", bytes({0x18, 0x01, 0x22, 0x02, 0x0A, 0x00})},
        {"33-byte name",
         [] {
             // One byte over the limit: the entry length 0x23 is 35, for two bytes of tag and
             // length plus 33 of name.
             auto b = bytes({0x18, 0x01, 0x22, 0x23, 0x0A, 0x21});
             b.insert(b.end(), 33, 'n');
             return b;
         }()},
        {"field 3 length-delimited", bytes({0x1A, 0x01, 0x01, 0x22, 0x00})},
        {"field 4 as fixed32", bytes({0x18, 0x01, 0x25, 0x0A, 0x02, 0x41, 0x42})},
        {"entry name as fixed32", bytes({0x18, 0x01, 0x22, 0x05, 0x0D, 0x41, 0x42, 0x43, 0x44})},
        {"header string as varint", bytes({0x0A, 0x02, 0x10, 0x05, 0x18, 0x00})},
        {"truncated", bytes({0x18, 0x01, 0x22, 0x07, 0x0A, 0x03, 0x61, 0x62})},
        {"capacity -1",
         bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x22, 0x00})},
        {"empty file", {}},
    };
    for (const auto &c : cases) {
        // A non-null start value, never dereferenced, so that the null check below proves the
        // decoder itself cleared the pointer on failure.
        Whitelist *wl = reinterpret_cast<Whitelist *>(1);
        EXPECT_EQ(whitelist_decode(c.file.data(), c.file.size(), &wl), WHL_ERR_BAD_FILE) << c.what;
        EXPECT_EQ(wl, nullptr) << c.what;
    }
}

TEST(Whitelist, OpenReportsItsCodes) {
    simtest::Terminal term(insttest::no_hub());
    // Needed before the direct calls below: the files are written under the terminal's root
    // through term.path, but whitelist_open is given the bare /work path in this process.
    term.use_here();
    Whitelist *wl = nullptr;
    EXPECT_EQ(whitelist_open("/work/none.whl", &wl), WHL_ERR_OPEN);
    EXPECT_EQ(whitelist_open(nullptr, &wl), WHL_ERR_ARG);
    EXPECT_EQ(whitelist_open("/work/none.whl", nullptr), WHL_ERR_ARG);
    insttest::write_file(term.path("/work/empty.whl"), std::string());
    // An empty file can be opened, so it reports bad content rather than WHL_ERR_OPEN.
    EXPECT_EQ(whitelist_open("/work/empty.whl", &wl), WHL_ERR_BAD_FILE);
    // One unnamed entry of kind 2, which is enough to give SRED mode 1.
    insttest::write_file(term.path("/work/ok.whl"), bytes({0x18, 0x01, 0x22, 0x02, 0x38, 0x02}));
    ASSERT_EQ(whitelist_open("/work/ok.whl", &wl), 0);
    EXPECT_EQ(whitelist_sred_mode(wl), 1);
    whitelist_close(wl);
    EXPECT_EQ(whl_file_sred_mode("/work/ok.whl"), 1);
    // The mode and the error codes share one return value, so callers must tell an error from 0 or
    // 1.
    EXPECT_EQ(whl_file_sred_mode("/work/none.whl"), WHL_ERR_OPEN);
}

// The SRED rule as a matrix of installed file x new file, through pkgfmt with its standard error.
TEST(Whitelist, SredRuleTranscript) {
    // One file for each outcome: a kind 2 entry, an entry with the default kind 1, no entries, and
    // an unreadable file whose entry precedes its count.
    const std::pair<const char *, std::vector<uint8_t>> files[] = {
        {"sred.whl", bytes({0x18, 0x01, 0x22, 0x07, 0x0A, 0x03, 'a', 'b', 'c', 0x38, 0x02})},
        {"kind1.whl", bytes({0x18, 0x01, 0x22, 0x05, 0x0A, 0x03, 'a', 'b', 'c'})},
        {"none.whl", bytes({0x18, 0x00})},
        {"bad.whl", bytes({0x22, 0x00, 0x18, 0x01})},
    };
    // nullptr stands for no installed file. Four installed states times five new files, counting
    // the missing one, make 20 runs.
    const char *installed[] = {nullptr, "sred.whl", "kind1.whl", "bad.whl"};
    std::string transcript;
    for (const char *inst : installed) {
        // A new root for each state, so that no installed file is left over from the one before.
        simtest::Terminal term(insttest::no_hub());
        for (const auto &f : files)
            insttest::write_file(term.path(std::string("/work/") + f.first), f.second);
        if (inst) {
            // Copied from the /work files written just above; read_file returns an empty string
            // for a missing file, so this order matters.
            insttest::write_file(term.path(WHL_INSTALLED_PATH),
                                 insttest::read_file(term.path(std::string("/work/") + inst)));
        }
        transcript += std::string("## installed: ") + (inst ? inst : "(none)") + "\n";
        for (const auto &f : files)
            transcript += insttest::pkgfmt(term, {"sred-keep", std::string("/work/") + f.first});
        transcript += insttest::pkgfmt(term, {"sred-keep", "/work/missing.whl"});
    }
    // Compared once at the end, so the order of both lists is part of the golden file.
    insttest::expect_golden("sred.txt", transcript);
}

TEST(Whitelist, PkgfmtTranscript) {
    simtest::Terminal term(insttest::no_hub());
    std::string transcript;
    int i = 0;
    for (const auto &c : readable_cases()) {
        std::string name = "/work/r" + std::to_string(i++) + ".whl";
        insttest::write_file(term.path(name), c.file);
        transcript += insttest::pkgfmt(term, {"whitelist", name});
    }
    // The entry announces 7 bytes but only 4 follow. This and the missing file below record how
    // pkgfmt reports failures, including its standard error and non-zero status.
    insttest::write_file(term.path("/work/trunc.whl"),
                         bytes({0x18, 0x01, 0x22, 0x07, 0x0A, 0x03, 0x61, 0x62}));
    transcript += insttest::pkgfmt(term, {"whitelist", "/work/trunc.whl"});
    transcript += insttest::pkgfmt(term, {"whitelist", "/work/missing.whl"});
    insttest::expect_golden("whitelist.txt", transcript);
}

}  // namespace
