// The digest module against the published vectors and against coreutils.
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/digest.h"
#include "syscore/termroot.h"
#include "testutil.h"

namespace {

// Each byte gives two lower-case digits, high half first, so 0x0f becomes "0f" and leading zeros
// stay. The expected vectors and the coreutils output are in the same form, which lets the tests
// compare plain text.
std::string hex(const uint8_t *d, size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

// MD5 over one buffer by calling init, update and final directly, as a second route beside
// md5_pieces. Note the argument order: md5_final takes the digest first and the context second,
// unlike the SHA end functions.
std::string md5_hex(const void *p, size_t n) {
    inst::Md5Ctx c;
    inst::md5_init(&c);
    inst::md5_update(&c, p, n);
    uint8_t d[16];
    inst::md5_final(d, &c);
    return hex(d, 16);
}

// Each algorithm as "feed these pieces, give hex".
struct Alg {
    // Also used to build commands: "sha256" becomes "sha256sum" for coreutils and is passed as it
    // stands to "pkgfmt digest", so it must be a name both accept.
    const char *name;
    // The pieces are pointers into the caller's memory, not copies, and are fed in vector order. A
    // length of 0 is a valid piece.
    std::string (*digest)(const std::vector<std::pair<const uint8_t *, size_t>> &pieces);
};

// Context and functions are template arguments, so each SHA variant becomes a plain function whose
// address fits Alg::digest.
template <typename Ctx, void (*Init)(Ctx *), void (*Update)(Ctx *, const void *, size_t),
          char *(*End)(Ctx *, char *)>
std::string sha_pieces(const std::vector<std::pair<const uint8_t *, size_t>> &pieces) {
    Ctx c;
    Init(&c);
    for (auto &p : pieces)
        Update(&c, p.first, p.second);
    // Room for the longest text, the 128 hex digits of SHA-512 and a NUL. The return below copies
    // it into a string before the array goes away.
    char text[129];
    End(&c, text);
    return text;
}

// MD5 ends in 16 raw bytes instead of text, so it can't be an instance of sha_pieces and goes
// through hex.
std::string md5_pieces(const std::vector<std::pair<const uint8_t *, size_t>> &pieces) {
    inst::Md5Ctx c;
    inst::md5_init(&c);
    for (auto &p : pieces)
        inst::md5_update(&c, p.first, p.second);
    uint8_t d[16];
    inst::md5_final(d, &c);
    return hex(d, 16);
}

// MD5 must stay the first row, because SplitsAndSmallUpdatesAgree takes kAlgs[0] as MD5.
const Alg kAlgs[] = {
    {"md5", md5_pieces},
    {"sha256",
     sha_pieces<inst::Sha256Ctx, inst::sha256_init, inst::sha256_update, inst::sha256_end>},
    {"sha384",
     sha_pieces<inst::Sha384Ctx, inst::sha384_init, inst::sha384_update, inst::sha384_end>},
    {"sha512",
     sha_pieces<inst::Sha512Ctx, inst::sha512_init, inst::sha512_update, inst::sha512_end>},
};

TEST(Digest, PublishedVectors) {
    char t[129];
    EXPECT_STREQ(inst::sha256_data("abc", 3, t),
                 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // With no input the digest covers nothing but padding, which checks that finishing works
    // without any data.
    EXPECT_STREQ(inst::sha256_data("", 0, t),
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // At 56 bytes the SHA-256 padding needs a second block: 56 bytes, the 0x80 byte and the 8-byte
    // length make 65, one more than the 64-byte block.
    const char *s56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_STREQ(inst::sha256_data(s56, 56, t),
                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_STREQ(inst::sha384_data("abc", 3, t),
                 "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc235"
                 "8baeca134c825a7");
    EXPECT_STREQ(inst::sha512_data("abc", 3, t),
                 "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a83"
                 "6ba3c23a3feebbd"
                 "454d4423643ce80e2a9ac94fa54ca49f");
    // RFC 1321, A.5.
    struct {
        const char *in, *md5;
    } const suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // md5_string gets no length, so the inputs end at their NUL. The last one has 80 characters
    // and so runs past the first 64-byte block.
    for (const auto &v : suite) {
        uint8_t d[16];
        inst::md5_string(v.in, d);
        EXPECT_EQ(hex(d, 16), v.md5) << v.in;
    }
}

TEST(Digest, SplitsAndSmallUpdatesAgree) {
    std::vector<uint8_t> data(1000);
    // The fixed seed gives the same bytes in each run, so a failing cut can be reproduced.
    std::mt19937 rng(7);
    for (auto &b : data)
        b = uint8_t(rng());
    for (const Alg &a : kAlgs) {
        const std::string whole = a.digest({{data.data(), data.size()}});
        // The bounds are inclusive: cut 0 makes the first piece empty and cut 1000 the second, so
        // empty updates are covered along with each possible fill of the partial block.
        for (size_t cut = 0; cut <= data.size(); ++cut) {
            // ASSERT ends the test at the first wrong cut. With EXPECT one buffering mistake could
            // print about a thousand failures.
            ASSERT_EQ(a.digest({{data.data(), cut}, {data.data() + cut, data.size() - cut}}), whole)
                << a.name << " cut at " << cut;
        }
        // One byte per update means that no call brings a whole block and each block has to be
        // gathered from the buffer.
        std::vector<std::pair<const uint8_t *, size_t>> ones;
        for (size_t i = 0; i < data.size(); ++i)
            ones.push_back({data.data() + i, 1});
        EXPECT_EQ(a.digest(ones), whole) << a.name;
    }
    // Ties the direct MD5 route to the table's route on the same data.
    EXPECT_EQ(md5_hex(data.data(), data.size()), kAlgs[0].digest({{data.data(), data.size()}}));
}

// The module's own file digests (md5_file, sha256_file; SHA-384/512 fed from the file), for every
// padding boundary, "a" repeated and random bytes, against coreutils.
std::string file_digest(const std::string &alg, const std::string &path) {
    // The two file functions report success differently: md5_file with 0, sha256_file with 1.
    // "error" can't equal a hex digest, so a failed read shows up as a mismatch in the caller.
    if (alg == "md5") {
        uint8_t d[16];
        return inst::md5_file(path.c_str(), d) == 0 ? hex(d, 16) : "error";
    }
    if (alg == "sha256") {
        char t[65];
        return inst::sha256_file(path.c_str(), t) == 1 ? std::string(t) : "error";
    }
    // This branch reads the file itself and so maps the terminal path first, while md5_file and
    // sha256_file above are handed the terminal path.
    std::string data = insttest::read_file(term::map_path(path));
    char t[129];
    return alg == "sha384" ? inst::sha384_data(data.data(), data.size(), t)
                           : inst::sha512_data(data.data(), data.size(), t);
}

TEST(Digest, FilesMatchCoreutils) {
    simtest::Terminal term(insttest::no_hub());
    term.use_here();
    // Sizes lie around the padding limits. For 64-byte blocks 55 + 1 + 8 = 64 still fits and 56
    // spills over; for the 128-byte blocks of SHA-384/512 it is 111 + 1 + 16 = 128 and 112.
    const size_t sizes[] = {0, 1, 3, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 1000000};
    std::mt19937 rng(1);
    std::vector<std::string> names;
    std::string list;
    for (size_t n : sizes) {
        // The first pass keeps the "a" bytes, the second overwrites them. For size 0 both files
        // are empty.
        for (int random = 0; random < 2; ++random) {
            std::string data(n, 'a');
            if (random) {
                for (auto &c : data)
                    c = char(rng());
            }
            // names keeps terminal paths for the module and list keeps host paths for coreutils,
            // both in the same order.
            names.push_back("/work/in_" + std::to_string(n) + (random ? "_r" : "_a"));
            insttest::write_file(term.path(names.back()), data);
            list += " " + term.path(names.back());
        }
    }
    for (const Alg &a : kAlgs) {
        // One coreutils run per algorithm: "<hex>  <path>" a line.
        auto r = insttest::sh(term, std::string(a.name) + "sum" + list);
        // Without a good run there would be no digests to read below, hence ASSERT.
        ASSERT_EQ(r.status, 0) << r.err;
        std::stringstream lines(r.out);
        // Lines are matched with names by position, as coreutils prints them in argument order.
        // Reading the path just moves the stream on to the next digest.
        for (const auto &name : names) {
            std::string want, path;
            lines >> want >> path;
            EXPECT_EQ(file_digest(a.name, name), want) << a.name << " " << name;
        }
    }
    // The same through the command, for a few of them.
    for (const char *name : {"/work/in_0_a", "/work/in_129_r", "/work/in_1000000_r"}) {
        for (const Alg &a : kAlgs) {
            // The command gets the terminal path and coreutils the host path, so the digests are
            // cut out at the first blank before they are compared.
            auto r = term.run({simtest::bin("pkgfmt"), "digest", a.name, name});
            auto c = insttest::sh(term, std::string(a.name) + "sum " + term.path(name));
            EXPECT_EQ(r.out.substr(0, r.out.find(' ')), c.out.substr(0, c.out.find(' ')))
                << a.name << " " << name;
            EXPECT_EQ(r.out.substr(r.out.find(' ')), "  " + std::string(name) + "\n");
        }
    }
}

TEST(Digest, Sha256FileEdges) {
    simtest::Terminal term(insttest::no_hub());
    term.use_here();
    insttest::write_file(term.path("/work/empty"), std::string());
    // A marker text: it must be replaced on success and must survive each failing call below,
    // which is why it is set again after the first digest.
    char text[65] = "untouched";
    EXPECT_EQ(inst::sha256_file("/work/empty", text), 1);
    EXPECT_STREQ(text, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    strcpy(text, "untouched");
    EXPECT_EQ(inst::sha256_file("/work/missing", text), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(inst::sha256_file(nullptr, text), -1);
    // The same idea for MD5, with a first byte of 1 as the marker.
    uint8_t d[16] = {1};
    EXPECT_EQ(inst::md5_file("/work/missing", d), -1);
    EXPECT_EQ(d[0], 1);
    // A directory opens but does not read: a failure, not the empty digest.
    std::filesystem::create_directories(term.path("/work/dir"));
    EXPECT_EQ(inst::sha256_file("/work/dir", text), -1);
    EXPECT_STREQ(text, "untouched");
}

// md5_file opens "rb+": a file the process may read but not write is refused with its line.
TEST(Digest, Md5FileRefusesReadOnlyFileForUnprivilegedUser) {
    const std::string setpriv = insttest::which("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "no setpriv";
    simtest::Terminal term(insttest::no_hub());
    const std::string path = term.path("/work/ro");
    insttest::write_file(path, std::string("abc"));
    // Mode 0444 leaves reading open to everyone and writing to nobody without extra rights.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // As nobody, keeping only the right to read and search anything, so that the test's own
    // folders do not decide; writing stays forbidden.
    std::vector<std::string> as_nobody{setpriv,
                                       "--reuid=65534",
                                       "--regid=65534",
                                       "--clear-groups",
                                       "--inh-caps=+dac_read_search",
                                       "--ambient-caps=+dac_read_search",
                                       simtest::bin("pkgfmt"),
                                       "digest"};
    // Works on a copy, so that the bare prefix can be used again for the second command.
    auto argv = as_nobody;
    argv.insert(argv.end(), {"md5", path});
    auto r = term.run(argv);
    EXPECT_EQ(r.out, "open " + path + " failed:Permission denied\nerror -1\n");
    argv = as_nobody;
    // The same user and file succeed with sha256, which shows that the file can be read and that
    // the MD5 refusal comes from asking for write access.
    argv.insert(argv.end(), {"sha256", path});
    r = term.run(argv);
    EXPECT_EQ(r.out,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  " + path + "\n");
}

}  // namespace
