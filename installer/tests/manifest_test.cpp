// The manifest parser: codes, texts, cut lengths and where elements are found.
#include <string>

#include <gtest/gtest.h>

#include "installer/manifest.h"
#include "testutil.h"

namespace {

using insttest::pkgfmt;

// The smallest files section that passes, with path and sha256 on its one file. Cases append it so
// that a failure comes from the package part alone; parsed by itself it gives MANIFEST_NO_PACKAGE.
const std::string kFiles = R"(<files><file path="a" sha256="00"/></files>)";

// Builds a package element with the attributes type, name, version and description, followed by
// kFiles. With inner left empty, the element that the type calls for is absent, which is how rows
// such as firmware or boot get their own code. The strings are pasted in unescaped, so callers
// must pass valid XML text.
std::string pkg(const std::string &type, const std::string &inner = "") {
    return "<package type=\"" + type + "\" name=\"n\" version=\"1\" description=\"d\">" + inner +
           "</package>" + kFiles;
}

// Parses in the constructor and owns the result. Callers often pass a temporary string that is
// gone once the declaration ends, so reading m afterwards relies on the manifest holding its own
// text. err starts at 99 so that a parser which never sets it is not mistaken for success.
struct Parsed {
    PackageManifest *m = nullptr;
    int err = 99;
    explicit Parsed(const std::string &xml) {
        m = manifest_parse_mem(xml.data(), xml.size(), &err);
    }
    // Runs after failed parses too, where m is null, so manifest_free has to accept null. An
    // instance must not be copied, since both destructors would free the same manifest.
    ~Parsed() { manifest_free(m); }
};

// Rows with two defects pin the order of the checks. A package without a name and a file only as a
// grandchild gives MANIFEST_NO_FILE, so files are judged before package attributes; a bad type
// with the name missing gives MANIFEST_BAD_TYPE, so the type is judged before the name. The last
// two rows show that the type's element is looked for from the package onwards, even past its end
// tag, but not before it.
TEST(Manifest, ErrorCodesTable) {
    struct Case {
        const char *what;
        std::string xml;
        int err;
    } const cases[] = {
        {"not well-formed", "<a><b></a>", MANIFEST_EXML},
        {"empty document", "", MANIFEST_EXML},
        {"no files and no package", "<root><x/></root>", MANIFEST_NO_FILES},
        {"file only as a grandchild",
         "<package type=\"form\"/><files><x><file path=\"a\" sha256=\"s\"/></x></files>",
         MANIFEST_NO_FILE},
        {"no package", kFiles, MANIFEST_NO_PACKAGE},
        {"package without type", "<package name=\"n\"/>" + kFiles, MANIFEST_NO_ATTR},
        {"capital type, name missing too", "<package type=\"Application\"/>" + kFiles,
         MANIFEST_BAD_TYPE},
        {"unknown type", pkg("zip"), MANIFEST_BAD_TYPE},
        {"firmware", pkg("firmware"), MANIFEST_NO_FIRMWARE},
        {"configuration", pkg("configuration"), MANIFEST_NO_CONFIGURATION},
        {"application", pkg("application"), MANIFEST_NO_APPLICATION},
        {"form", pkg("form"), MANIFEST_NO_FORM},
        {"whitelist", pkg("whitelist"), MANIFEST_NO_WHITELIST},
        {"emv", pkg("emv"), MANIFEST_NO_EMV},
        {"boot", pkg("boot"), MANIFEST_NO_BOOT},
        {"open_cfg uses the configuration code", pkg("open_cfg"), MANIFEST_NO_CONFIGURATION},
        {"offlinekey needs no element", pkg("offlinekey"), 0},
        {"whitelist with its element", pkg("whitelist", "<whitelist/>"), 0},
        {"name missing",
         "<package type=\"boot\" version=\"1\" description=\"d\"><boot/></package>" + kFiles,
         MANIFEST_NO_ATTR},
        {"required type attribute missing", pkg("emv", "<emv/>"), MANIFEST_NO_ATTR},
        {"file without sha256",
         "<package type=\"boot\" name=\"n\" version=\"1\" description=\"d\"><boot/></package>"
         "<files><file path=\"a\" md5=\"m\"/></files>",
         MANIFEST_NO_ATTR},
        {"form element only before package",
         "<form application_name=\"A\"/><package type=\"form\" name=\"n\" version=\"1\" "
         "description=\"d\"/>" +
             kFiles,
         MANIFEST_NO_FORM},
        {"form element after the end of package",
         "<package type=\"form\" name=\"n\" version=\"1\" description=\"d\"/><form "
         "application_name=\"A\"/>" +
             kFiles,
         0},
    };
    for (const auto &c : cases) {
        Parsed p(c.xml);
        EXPECT_EQ(p.err, c.err) << c.what;
        EXPECT_EQ(p.m != nullptr, c.err == 0) << c.what;
    }
}

// Both parses fail with MANIFEST_NO_ATTR, yet the two texts differ, so the parser remembers the
// attribute and element of its latest failure. Each text must therefore be read before the next
// parse.
TEST(Manifest, MissingAttributeTextNamesAttributeAndElement) {
    Parsed p1("<package name=\"n\"/>" + kFiles);
    EXPECT_STREQ(manifest_error_text(p1.err),
                 "Manifest Parser: Attribute \"type\" not found under element <package>");
    Parsed p2(
        "<package type=\"boot\" name=\"n\" version=\"1\" description=\"d\"><boot/></package>"
        "<files><file path=\"a\" md5=\"m\"/></files>");
    EXPECT_STREQ(manifest_error_text(p2.err),
                 "Manifest Parser: Attribute \"sha256\" not found under element <file>");
    EXPECT_STREQ(manifest_error_text(-11), "Manifest Parser: Error not defined");
    EXPECT_STREQ(manifest_error_text(0), "Manifest Parser: Success");
    EXPECT_STREQ(manifest_error_text(-2), "Manifest Parser: No such file or directory");
}

// The 300-character bin comes back as its first 255 characters and the 10-digit multimodel as its
// first 7, without an error. An absent attribute, like autorun, reads as an empty string rather
// than null. The file nested in x is not a direct child of files, so file_count is 1.
TEST(Manifest, LongValuesAreCutAndFirstPackageIsUsed) {
    std::string bin(300, 'b'), mm = "0123456789";
    Parsed p(
        "<package type=\"application\" name=\"first\" version=\"1\" description=\"d\" "
        "multimodel=\"" +
        mm + "\"><application display_name=\"D\" bin=\"" + bin +
        "\"/></package>"
        "<package type=\"form\" name=\"second\" version=\"2\" description=\"e\"/>"
        "<files><file path=\"p\" sha256=\"s\"/><x><file path=\"q\" sha256=\"t\"/></x></files>");
    ASSERT_EQ(p.err, 0);
    EXPECT_EQ(p.m->type, PKG_APPLICATION);
    EXPECT_STREQ(p.m->name, "first");
    EXPECT_EQ(std::string(p.m->u.application.bin), bin.substr(0, 255));
    EXPECT_STREQ(p.m->multimodel, "0123456");
    EXPECT_STREQ(p.m->u.application.autorun, "");
    EXPECT_EQ(p.m->file_count, 1u);
}

// The whole record through pkgfmt, against a golden transcript; a malformed file writes nothing to
// standard error.
TEST(Manifest, PkgfmtTranscript) {
    simtest::Terminal term(insttest::no_hub());
    const std::string sha_a(64, 'a'), sha_b(64, 'b'), md5(32, 'c');
    struct File {
        const char *name;
        std::string xml;
    } const files[] = {
        {"form.xml",
         "<package type=\"form\" name=\"rcpt\" version=\"1.0.2\" description=\"Receipt form\" "
         "multimodel=\"V592\"><form application_name=\"MAINAPP\" destination=\"sdcard\"/></package>"
         "<files><file path=\"files/a.pb\" md5=\"" +
             md5 + "\" sha256=\"" + sha_a +
             "\"/>"
             "<file path=\"files/bg.png\" sha256=\"" +
             sha_b + "\"/></files>"},
        {"app.xml",
         "<?xml version=\"1.0\"?><package type=\"application\" name=\"shop\" version=\"2\" "
         "description=\"Shop\"><application display_name=\"Shop\" bin=\"./shop\" autorun=\"yes\" "
         "file_type=\"dll\"/></package><files><file path=\"../x/./y\" sha256=\"" +
             sha_a + "\"/></files>"},
        {"cfg.xml", pkg("configuration", "<configuration application_name=\"MAINAPP\"/>")},
        {"bad.xml", "<a><b></a>"},
        {"notype.xml", "<package name=\"n\"/>" + kFiles},
        {"nosha.xml",
         "<package type=\"offlinekey\" name=\"k\" version=\"1\" description=\"d\"/>"
         "<files><file path=\"a\"/></files>"},
    };
    // Output is gathered in the order of the table, so adding or moving an entry changes the
    // golden transcript as well. The last call names a path that was never written.
    std::string transcript;
    for (const auto &f : files) {
        insttest::write_file(term.path(std::string("/work/") + f.name), f.xml);
        transcript += pkgfmt(term, {"manifest", std::string("/work/") + f.name});
    }
    transcript += pkgfmt(term, {"manifest", "/work/missing.xml"});
    insttest::expect_golden("manifest.txt", transcript);

    auto r = term.run({simtest::bin("pkgfmt"), "manifest", "/work/bad.xml"});
    EXPECT_EQ(r.out, "error -3: Manifest Parser: Minixml parse manifest error\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
