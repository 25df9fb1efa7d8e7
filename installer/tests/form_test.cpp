// Form descriptions written in text format and encoded with protoc: the sensitivity rule, the
// image walk and the detached signatures of its images (real ".sig" files, checked by the
// simulated signature device; the order of the checks comes from the call log).
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idl.pb-c.h"
#include "installer/form.h"
#include "installer/sign.h"
#include "testutil.h"

namespace {

// Joins n copies of s with nothing between them, so each piece must bring its own newline or
// space; an n of zero or less gives an empty string.
std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The PIN entry makes this form sensitive, so an accepted walk shows up as FORM_SENSITIVE and not
// as a plain 0. Ten file names appear, one with an upper-case ending; the last element carries
// only a hash and so adds no name to the expected list.
const std::string kImageForm =
    "screen {\n"
    "  background_image: \"bg.png\"\n"
    "  element { pinentry { } }\n"
    "  element { button { background_image_normal: \"n.png\" background_image_pressed: \"p.gif\" "
    "icon: \"i.png\" } }\n"
    "  element { checkbutton { icon: \"c1.png\" icon_checked: \"c2.png\" background_image: "
    "\"c3.png\" } }\n"
    "  element { gallery { image: \"g1.png\" image: \"g2.jpg\" } }\n"
    "  element { gallery { image: \"g3.BMP\" } }\n"
    "  element { image { image_sha256: \"00\" } }\n"
    "}\n";

// Must name each file used in kImageForm. image_package() creates and signs just these, and a name
// left out here would have no file, pass without a device call and shorten the list that asked()
// returns.
const char *const kImageFiles[] = {"bg.png", "n.png",  "p.gif",  "i.png",  "c1.png",
                                   "c2.png", "c3.png", "g1.png", "g2.jpg", "g3.BMP"};

class FormTest : public ::testing::Test {
  protected:
    // The debug level is a global that outlives a test, and some tests raise it to 1. Setting it
    // to 0 both before and after keeps the refusals of one test independent of the test that ran
    // before it.
    void SetUp() override {
        term_.use_here();
        drovak_debug_level = 0;
    }
    void TearDown() override { drovak_debug_level = 0; }

    // Encodes the text form into /pkg/<path>.
    void encode(const std::string &path, const std::string &text) {
        // The counter gives each text its own source file, and /src keeps these texts out of the
        // package directory being checked.
        std::string txt = term_.path("/src/" + std::to_string(n_++) + ".txt");
        insttest::write_file(txt, text);
        std::string out = term_.path("/pkg/" + path);
        // The shell redirection below creates the output file but not its directories, so a path
        // such as forms/a.pb needs them made first.
        std::filesystem::create_directories(std::filesystem::path(out).parent_path());
        auto r =
            insttest::sh(term_, "protoc --encode=idl.HTML -I " INSTALLER_PROTO_DIR " idl.proto < " +
                                    txt + " > " + out);
        // A fatal assertion leaves only this helper. The calling test is marked failed but still
        // runs on, so later failures in it may just follow from this one.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The images with class-2 ".sig" files, but those named in wrong_class signed with class 0.
    void image_package(const std::set<std::string> &wrong_class = {}) {
        encode("forms/a.pb", kImageForm);
        for (const char *f : kImageFiles) {
            std::string path = term_.path(std::string("/pkg/forms/") + f);
            insttest::write_file(path, std::string("img ") + f);
            // The signing tool puts the signature beside the image under the same name plus
            // ".sig". A file in wrong_class still gets one, but for class 0, so the refusal comes
            // from the class and not from a lacking file.
            auto r = term_.run({simtest::bin("sim-sign"), "--class",
                                wrong_class.count(f) ? "0" : "2", "detach", path});
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    // The images the device was asked about since the last call, in order.
    std::vector<std::string> asked() {
        // Works on the log from seen_ onward, so a test can call this after each form check and
        // get the calls of that check alone.
        std::vector<std::string> names;
        auto calls = term_.call_sequence("OsVerifySignExternal");
        for (size_t i = seen_; i < calls.size(); ++i) {
            const std::string &c = calls[i];
            // The opening text searched for is 12 characters long, hence the 12 below. In
            // "OsVerifySignExternal(/pkg/forms/bg.png, 2) = 0", open is 20 and comma is 38, so 6
            // characters from position 32 give "bg.png". A call for another directory or class
            // does not match and fails the test.
            size_t open = c.find("(/pkg/forms/"), comma = c.find(", 2)");
            EXPECT_TRUE(open != std::string::npos && comma != std::string::npos) << c;
            // The expectation above does not stop the loop, so an unmatched entry has to be
            // skipped before its positions are used for the substring.
            if (open == std::string::npos || comma == std::string::npos) continue;
            names.push_back(c.substr(open + 12, comma - open - 12));
        }
        seen_ = calls.size();
        return names;
    }

    simtest::Terminal term_;
    int n_ = 0;
    // Number of log entries already handed out by asked(); it only moves forward, as the log
    // itself is not cleared.
    size_t seen_ = 0;
};

// The button limit lies between seven and eight. The two mixed elements differ: a PIN entry beside
// a button still makes the form sensitive, while a PAN entry beside a button does not, and that
// element counts as the seventh button, giving 0.
TEST_F(FormTest, SensitivityRule) {
    const std::string button = "element { button { text: \"b\" } }\n";
    struct Case {
        const char *what;
        std::string text;
        int result;
    } const cases[] = {
        {"seven buttons", "screen {\n" + repeat(button, 7) + "}\n", 0},
        {"eight buttons", "screen {\n" + repeat(button, 8) + "}\n", FORM_SENSITIVE},
        {"one PAN entry", "screen { element { panentry { } } }\n", FORM_SENSITIVE},
        {"one edit box", "screen { element { editbox { } } }\n", FORM_SENSITIVE},
        {"button and PIN entry in one element", "screen { element { button { } pinentry { } } }\n",
         FORM_SENSITIVE},
        {"seven buttons, one also a PAN entry",
         "screen {\n" + repeat(button, 6) + "element { button { } panentry { } }\n}\n", 0},
        {"only a print template",
         "print_template { print_element { printlabel { text: \"x\" } } }\n", 0},
        {"no screen", "doctype: \"html\"\n", 0},
        {"labels and images only",
         "screen { element { label { text: \"l\" } } element { image { image: \"x.png\" } } }\n",
         0},
    };
    int i = 0;
    for (const auto &c : cases) {
        std::string name = "f" + std::to_string(i++) + ".pb";
        encode(name, c.text);
        EXPECT_EQ(form_check_pb("/pkg", name.c_str()), c.result) << c.what;
    }
    // The one image named in the table, x.png, is never created, so no form here leads to a device
    // call.
    EXPECT_TRUE(asked().empty());
}

TEST_F(FormTest, FileResults) {
    insttest::write_file(term_.path("/pkg/x.pb"), insttest::bytes({0x0A, 0xFF}));
    EXPECT_EQ(form_check_pb("/pkg", "x.pb"), 0);  // does not decode: not sensitive
    // The file exists, so this result comes from its name; the missing y.pb below has the right
    // ending and gets FORM_NO_FILE instead.
    insttest::write_file(term_.path("/pkg/form.xml"), std::string("<x/>"));
    EXPECT_EQ(form_check_pb("/pkg", "form.xml"), FORM_NOT_PB);
    EXPECT_EQ(form_check_pb("/pkg", "y.pb"), FORM_NO_FILE);
    EXPECT_EQ(form_check_pb("/pkg", nullptr), FORM_NOT_PB);
    // Zero bytes are a valid encoding of a message with all fields absent, so this decodes to a
    // form without a screen.
    insttest::write_file(term_.path("/pkg/empty.pb"), std::string());
    EXPECT_EQ(form_check_pb("/pkg", "empty.pb"), 0);
}

// The same names as kImageFiles in the order the walk must ask for them, held as a vector so that
// tests can compare it with asked() or take a part of it.
const std::vector<std::string> kAllImages{"bg.png", "n.png",  "p.gif",  "i.png",  "c1.png",
                                           "c2.png", "c3.png", "g1.png", "g2.jpg", "g3.BMP"};

TEST_F(FormTest, ImagesCheckedInOrder) {
    image_package();
    EXPECT_EQ(form_check_pb("/pkg", "forms/a.pb"), FORM_SENSITIVE);
    EXPECT_EQ(asked(), kAllImages);
}

TEST_F(FormTest, WrongClassSignatureStopsTheWalk) {
    image_package({"c2.png"});
    EXPECT_EQ(form_check_pb("/pkg", "forms/a.pb"), FORM_BAD_IMAGE);
    // c2.png is the sixth name, so begin() + 6 ends the range just after it: the device is asked
    // about the bad image itself and about none of the four behind it.
    EXPECT_EQ(asked(), std::vector<std::string>(kAllImages.begin(), kAllImages.begin() + 6));
    // At debug level 1 the refusal is reported and accepted.
    drovak_debug_level = 1;
    EXPECT_EQ(form_check_pb("/pkg", "forms/a.pb"), FORM_SENSITIVE);
    EXPECT_EQ(asked(), kAllImages);
}

// Every image-bearing field of the schema, on a form with a PIN entry: a file that exists without
// a valid signature refuses the form, whatever its name ends in; once signed the form passes.
TEST_F(FormTest, EveryImageFieldIsChecked) {
    struct Case {
        const char *field;  // element text with NAME for the file
        const char *file;
    } const cases[] = {
        {"screen { background_image: NAME element { pinentry { } } }", "u.png"},
        {"button { background_image_normal: NAME }", "u.png"},
        {"button { background_image_pressed: NAME }", "u.png"},
        {"button { icon: NAME }", "u.png"},
        {"radiobutton { icon: NAME }", "u.png"},
        {"radiobutton { icon_checked: NAME }", "u.png"},
        {"radiobutton { background_image: NAME }", "u.png"},
        {"checkbutton { icon: NAME }", "u.png"},
        {"checkbutton { icon_checked: NAME }", "u.png"},
        {"checkbutton { background_image: NAME }", "u.png"},
        {"editbox { background_image: NAME }", "u.png"},
        {"image { image: NAME }", "u.png"},
        {"list { background_image_normal: NAME }", "u.png"},
        {"list { background_image_pressed: NAME }", "u.png"},
        {"list { background_image_selected: NAME }", "u.png"},
        {"gallery { image: NAME }", "u.png"},
        {"gallery { image_tuple { image: NAME } }", "u.png"},
        {"devicestate { nodev_image: NAME }", "u.png"},
        {"devicestate { image_tuple { image: NAME } }", "u.png"},
        {"button { background_image_normal: NAME }", "u.gif"},
        {"image { image: NAME }", "u.webp"},
        {"button { text: \"b\" } image { image: NAME }", "u.png"},  // two kinds in one element
    };
    int i = 0;
    for (const Case &c : cases) {
        std::string field = c.field;
        // Only the first NAME is replaced, so each field text may hold just one; the quotes are
        // added here because the text format needs them around a string.
        field.replace(field.find("NAME"), 4, "\"" + std::string(c.file) + "\"");
        // An entry starting with "screen" is a whole form already. Any other is wrapped: "image {
        // image: NAME }" with u.webp becomes a screen with a PIN entry element and a second
        // element holding that image.
        std::string text = field.rfind("screen", 0) == 0
                               ? field
                               : "screen { element { pinentry { } } element { " + field + " } }";
        SCOPED_TRACE(text);
        // Each case has its own directory, since many share the name u.png and a signature left by
        // an earlier case would spoil the refusal expected first. Dropping the 5 characters of
        // "/pkg/" turns "/pkg/f3" into "f3", the form relative to the package.
        std::string dir = "/pkg/f" + std::to_string(i++);
        encode(dir.substr(5) + "/a.pb", text);
        std::string img = term_.path(dir + "/" + c.file);
        insttest::write_file(img, std::string("img"));
        EXPECT_EQ(form_check_pb("/pkg", (dir.substr(5) + "/a.pb").c_str()), FORM_BAD_IMAGE);
        auto r = term_.run({simtest::bin("sim-sign"), "--class", "2", "detach", img});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(form_check_pb("/pkg", (dir.substr(5) + "/a.pb").c_str()), FORM_SENSITIVE);
    }
}

TEST_F(FormTest, ImageWithoutSigFailsAtLevel0AndPassesAtLevel1) {
    image_package();
    std::filesystem::remove(term_.path("/pkg/forms/bg.png.sig"));
    EXPECT_EQ(form_check_pb("/pkg", "forms/a.pb"), FORM_BAD_IMAGE);
    // bg.png comes first in the walk and its missing signature file refuses the form before any
    // device call, so the log stays empty.
    EXPECT_TRUE(asked().empty());
    drovak_debug_level = 1;
    EXPECT_EQ(form_check_pb("/pkg", "forms/a.pb"), FORM_SENSITIVE);
    // Level 1 lets the walk go on past bg.png, but without a signature file the device is still
    // not asked about it, leaving the other nine.
    EXPECT_EQ(asked(), std::vector<std::string>(kAllImages.begin() + 1, kAllImages.end()));
}

TEST_F(FormTest, MissingImagesAndOtherNamesPassWithoutAsking) {
    encode("forms/a.pb", kImageForm);  // no image files beside it
    EXPECT_EQ(form_check_pb("/pkg", "forms/a.pb"), FORM_SENSITIVE);
    EXPECT_TRUE(asked().empty());
    // Empty names, non-image names and missing files give 0 without asking the device.
    insttest::write_file(term_.path("/pkg/readme.txt"), std::string("x"));
    EXPECT_EQ(check_file_sign("/pkg", "", 1, nullptr, 2), 0);
    EXPECT_EQ(check_file_sign("/pkg", nullptr, 1, nullptr, 2), 0);
    EXPECT_EQ(check_file_sign("/pkg", "readme.txt", 1, nullptr, 2), 0);
    EXPECT_EQ(check_file_sign("/pkg", "gone.png", 1, nullptr, 2), 0);
    EXPECT_TRUE(term_.call_sequence("OsVerifySignExternal").empty());
    // Without the image limit an existing file is checked: with a class-3 ".sig" it passes.
    auto r = term_.run({simtest::bin("sim-sign"), "--class", "3", "detach",
                        term_.path("/pkg/readme.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The third argument is the image limit, here off, and the last is the class, which must match
    // the one the file was signed with.
    EXPECT_EQ(check_file_sign("/pkg", "readme.txt", 0, "", 3), 0);
    // Reads the raw log because asked() accepts only class 2 calls under /pkg/forms.
    EXPECT_EQ(term_.call_sequence("OsVerifySignExternal"),
              std::vector<std::string>{"OsVerifySignExternal(/pkg/readme.txt, 3) = 0"});
}

TEST_F(FormTest, PkgfmtTranscript) {
    image_package();
    encode("forms/seven.pb", "screen {\n" + repeat("element { button { } }\n", 7) + "}\n");
    encode("forms/eight.pb", "screen {\n" + repeat("element { button { } }\n", 8) + "}\n");
    insttest::write_file(term_.path("/pkg/x.pb"), insttest::bytes({0x0A, 0xFF}));
    std::string t;
    t += insttest::pkgfmt(term_, {"form", "/pkg", "forms/a.pb"});
    // Removed between two runs on the same form, so the transcript holds both the accepted and the
    // refused output.
    std::filesystem::remove(term_.path("/pkg/forms/c2.png.sig"));
    t += insttest::pkgfmt(term_, {"form", "/pkg", "forms/a.pb"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "forms/seven.pb"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "forms/eight.pb"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "x.pb"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "form.xml"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "y.pb"});
    // The outputs are compared as one text, so adding, dropping or reordering a run above also
    // changes what form.txt must contain.
    insttest::expect_golden("form.txt", t);
}

}  // namespace

namespace {

// The generated bindings carry the schema's names and defaults.
TEST(FormSchema, GeneratedBindingsRoundTrip) {
    Idl__PrintTemplate pt = IDL__PRINT_TEMPLATE__INIT;
    // An optional number is packed only when its has_ flag is set; without it the margin would be
    // left out and would not come back as 12.
    pt.has_left_margin = 1;
    pt.left_margin = 12;
    // Packing does not check the buffer size. One small number needs only a few bytes, but a test
    // that packs more fields must make room for them.
    uint8_t buf[64];
    size_t n = idl__print_template__pack(&pt, buf);
    Idl__PrintTemplate *back = idl__print_template__unpack(nullptr, n, buf);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->left_margin, 12u);
    idl__print_template__free_unpacked(back, nullptr);

    // With length 0 nothing is read from buf, and each absent field takes the default declared in
    // the schema.
    Idl__DeviceState *ds = idl__device_state__unpack(nullptr, 0, buf);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->visible, 1);  // declared default true
    idl__device_state__free_unpacked(ds, nullptr);

    Idl__HTML *html = idl__html__unpack(nullptr, 0, buf);
    ASSERT_NE(html, nullptr);
    EXPECT_STREQ(html->doctype, "html");
    EXPECT_STREQ(html->charset, "utf-8");
    idl__html__free_unpacked(html, nullptr);
}

}  // namespace
