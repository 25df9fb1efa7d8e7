// Form descriptions written in text format and encoded with protoc: the sensitivity rule, the
// image walk and what the signature verdict is asked.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idl.pb-c.h"
#include "installer/form.h"
#include "installer/sign.h"
#include "testutil.h"

namespace {

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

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

const char *const kImageFiles[] = {"bg.png", "n.png",  "p.gif",  "i.png",  "c1.png",
                                   "c2.png", "c3.png", "g1.png", "g2.jpg", "g3.BMP"};

class FormTest : public ::testing::Test {
  protected:
    FormTest() : term_(insttest::no_hub()) {}
    void SetUp() override {
        term_.use_here();
        check_file_sign_clear_calls();
        check_file_sign_set_verdict(nullptr, nullptr);
    }
    void TearDown() override { check_file_sign_set_verdict(nullptr, nullptr); }

    // Encodes the text form into /pkg/<path>.
    void encode(const std::string &path, const std::string &text) {
        std::string txt = term_.path("/src/" + std::to_string(n_++) + ".txt");
        insttest::write_file(txt, text);
        std::string out = term_.path("/pkg/" + path);
        std::filesystem::create_directories(std::filesystem::path(out).parent_path());
        auto r =
            insttest::sh(term_, "protoc --encode=idl.HTML -I " INSTALLER_PROTO_DIR " idl.proto < " +
                                    txt + " > " + out);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void image_package() {
        encode("forms/a.pb", kImageForm);
        for (const char *f : kImageFiles)
            insttest::write_file(term_.path(std::string("/pkg/forms/") + f), std::string("img"));
    }
    static std::vector<std::string> asked() {
        std::vector<std::string> names;
        for (const auto &c : check_file_sign_calls()) {
            EXPECT_EQ(c.subdir, "forms");
            EXPECT_EQ(c.key_class, 2);
            EXPECT_EQ(c.dir, "/pkg");
            names.push_back(c.name);
        }
        return names;
    }

    simtest::Terminal term_;
    int n_ = 0;
};

int accept_but_c2(const char *, const SignCall &call, void *) {
    return call.name == "c2.png" ? -17 : 0;
}
int accept_all(const char *, const SignCall &, void *) {
    return 0;
}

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
    EXPECT_TRUE(check_file_sign_calls().empty());
}

TEST_F(FormTest, FileResults) {
    insttest::write_file(term_.path("/pkg/x.pb"), insttest::bytes({0x0A, 0xFF}));
    EXPECT_EQ(form_check_pb("/pkg", "x.pb"), 0);  // does not decode: not sensitive
    insttest::write_file(term_.path("/pkg/form.xml"), std::string("<x/>"));
    EXPECT_EQ(form_check_pb("/pkg", "form.xml"), FORM_NOT_PB);
    EXPECT_EQ(form_check_pb("/pkg", "y.pb"), FORM_NO_FILE);
    EXPECT_EQ(form_check_pb("/pkg", nullptr), FORM_NOT_PB);
    insttest::write_file(term_.path("/pkg/empty.pb"), std::string());
    EXPECT_EQ(form_check_pb("/pkg", "empty.pb"), 0);
}

TEST_F(FormTest, ImagesAskedInOrder) {
    image_package();
    check_file_sign_set_verdict(accept_all, nullptr);
    EXPECT_EQ(form_check_pb("/pkg", "forms/a.pb"), FORM_SENSITIVE);
    const std::vector<std::string> all{"bg.png", "n.png",  "c1.png", "c2.png",
                                       "c3.png", "g1.png", "g2.jpg", "g3.BMP"};
    EXPECT_EQ(asked(), all);

    check_file_sign_clear_calls();
    check_file_sign_set_verdict(accept_but_c2, nullptr);
    EXPECT_EQ(form_check_pb("/pkg", "forms/a.pb"), FORM_BAD_IMAGE);
    EXPECT_EQ(asked(), std::vector<std::string>(all.begin(), all.begin() + 4));

    // The stand-in's own verdict refuses: the first existing image fails.
    check_file_sign_clear_calls();
    check_file_sign_set_verdict(nullptr, nullptr);
    EXPECT_EQ(form_check_pb("/pkg", "forms/a.pb"), FORM_BAD_IMAGE);
    EXPECT_EQ(asked(), std::vector<std::string>{"bg.png"});
}

TEST_F(FormTest, MissingImagesAndOtherNamesPassWithoutAsking) {
    encode("forms/a.pb", kImageForm);  // no image files beside it
    EXPECT_EQ(form_check_pb("/pkg", "forms/a.pb"), FORM_SENSITIVE);
    EXPECT_TRUE(check_file_sign_calls().empty());
    // The stand-in alone: empty names, non-image names and missing files give 0 unasked.
    insttest::write_file(term_.path("/pkg/readme.txt"), std::string("x"));
    EXPECT_EQ(check_file_sign("/pkg", "", 1, nullptr, 2), 0);
    EXPECT_EQ(check_file_sign("/pkg", nullptr, 1, nullptr, 2), 0);
    EXPECT_EQ(check_file_sign("/pkg", "readme.txt", 1, nullptr, 2), 0);
    EXPECT_EQ(check_file_sign("/pkg", "gone.png", 1, nullptr, 2), 0);
    EXPECT_TRUE(check_file_sign_calls().empty());
    // Without the image limit an existing file is asked (and refused by default).
    EXPECT_EQ(check_file_sign("/pkg", "readme.txt", 0, "", 3), -17);
    ASSERT_EQ(check_file_sign_calls().size(), 1u);
    EXPECT_EQ(check_file_sign_calls()[0].key_class, 3);
}

TEST_F(FormTest, PkgfmtTranscript) {
    image_package();
    encode("forms/seven.pb", "screen {\n" + repeat("element { button { } }\n", 7) + "}\n");
    encode("forms/eight.pb", "screen {\n" + repeat("element { button { } }\n", 8) + "}\n");
    insttest::write_file(term_.path("/pkg/x.pb"), insttest::bytes({0x0A, 0xFF}));
    std::string t;
    t += insttest::pkgfmt(term_, {"form", "--accept", "/pkg", "forms/a.pb"});
    t += insttest::pkgfmt(term_, {"form", "--refuse", "c2.png", "/pkg", "forms/a.pb"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "forms/a.pb"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "forms/seven.pb"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "forms/eight.pb"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "x.pb"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "form.xml"});
    t += insttest::pkgfmt(term_, {"form", "/pkg", "y.pb"});
    insttest::expect_golden("form.txt", t);
}

}  // namespace

namespace {

// The generated bindings carry the schema's names and defaults.
TEST(FormSchema, GeneratedBindingsRoundTrip) {
    Idl__PrintTemplate pt = IDL__PRINT_TEMPLATE__INIT;
    pt.has_left_margin = 1;
    pt.left_margin = 12;
    uint8_t buf[64];
    size_t n = idl__print_template__pack(&pt, buf);
    Idl__PrintTemplate *back = idl__print_template__unpack(nullptr, n, buf);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->left_margin, 12u);
    idl__print_template__free_unpacked(back, nullptr);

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
