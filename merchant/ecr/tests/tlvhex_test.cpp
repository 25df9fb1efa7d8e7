// The TLV pools and the hexadecimal reader: child order, the bounds of the text, nesting and pool
// limits.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "ecr/tlvhex.h"
#include "mdevice/vqport.h"

namespace {

TlvNode *parse(const std::string &text, int limit = -1) {
    memset(Rs232_Buff, 0, sizeof Rs232_Buff);
    memcpy(Rs232_Buff, text.data(), text.size());
    Tlv_cIndex = 0;
    TlvNode *n = getTLVMsg_PS(limit < 0 ? static_cast<int>(text.size()) : limit);
    Tlv_cIndex = 0;
    return n;
}

std::string tags(const TlvNode *n) {
    std::string o;
    for (TlvChildCell *c = n ? n->children : nullptr; c; c = c->next) o += std::to_string(c->child->tag) + " ";
    return o;
}

class TlvHex : public ::testing::Test {
  protected:
    void TearDown() override { FreeTlvMem(); }
};

TEST_F(TlvHex, LaterChildrenFollowTheFirstInReverse) {
    TlvNode *root = NewTlv1(0x72, nullptr, 0);
    for (int t : {1, 2, 3, 4}) AddTlvChild(root, NewTlv1(t, "x", 1));
    EXPECT_EQ(tags(root), "1 4 3 2 ");
    EXPECT_EQ(TLV_FindTag(root, 3)->tag, 3);
    EXPECT_EQ(TLV_FindTag(root, 9), nullptr);
    EXPECT_EQ(MemsLen, 5);
    EXPECT_EQ(MemsLen1, 4);
    FreeTlvMem();
    EXPECT_EQ(MemsLen + MemsLen1, 0);
}

TEST_F(TlvHex, ReadsTreesWithFillerAndLongLengths) {
    std::string long_value(200, 'A');
    std::string hexlong;
    for (int i = 0; i < 200; ++i) hexlong += "41";
    TlvNode *root = parse("00FF" "710B" "6909" "8303313031" "8202" "4142" "00");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->tag, 0x71);
    TlvNode *svc = TLV_FindTag(root, 0x69);
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(tags(svc), "131 130 ");
    EXPECT_STREQ(reinterpret_cast<char *>(TLV_FindTag(svc, 0x83)->value), "101");
    FreeTlvMem();
    TlvNode *leaf = parse("8281C8" + hexlong);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->length, 200);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(leaf->value)), long_value);
    FreeTlvMem();
    leaf = parse("82820003414243");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->length, 3);
}

TEST_F(TlvHex, RefusesWhatRunsPastTheText) {
    struct Case {
        const char *text;
        int limit;
    } cases[] = {
        {"8205414243", -1},        // declares 5, holds 3
        {"820341424344", 6},       // the value lies past the limit
        {"82", -1},                // no length
        {"8281", -1},              // long form without its length byte
        {"71048202414", -1},       // odd text
        {"8202G142", -1},          // not hexadecimal
        {"710382024142", -1},      // a child running past its parent
        {"", -1},
        {"0000FFFF", -1},          // filler only
        {"8283000001", -1},        // length of three bytes
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.text, c.limit), nullptr) << c.text;
        FreeTlvMem();
    }
    // Nothing past the limit is read, even when the text goes on.
    memcpy(Rs232_Buff, "8201417777", 10);
    Tlv_cIndex = 0;
    EXPECT_EQ(getTLVMsg_PS(4), nullptr);
    Tlv_cIndex = 0;
}

TEST_F(TlvHex, NestingAndPoolsAreBounded) {
    auto nest = [](int depth) {
        std::string t = "8100";
        for (int i = 1; i < depth; ++i) {
            char len[16];
            snprintf(len, sizeof len, "%02X", static_cast<unsigned>(t.size() / 2));
            t = std::string("B1") + len + t;
        }
        return t;
    };
    EXPECT_NE(parse(nest(16)), nullptr);
    FreeTlvMem();
    EXPECT_EQ(parse(nest(17)), nullptr);
    FreeTlvMem();
    // 400 nodes at most: a list of 399 leaves fits under its root, 400 do not.
    auto list = [](int n) {
        std::string body;
        for (int i = 0; i < n; ++i) body += "8100";
        char len[16];
        snprintf(len, sizeof len, "%04X", static_cast<unsigned>(body.size() / 2));
        return "7182" + std::string(len) + body;
    };
    EXPECT_NE(parse(list(399)), nullptr);
    FreeTlvMem();
    EXPECT_EQ(parse(list(400)), nullptr);
    FreeTlvMem();
    EXPECT_EQ(MemsLen, 0);
}

}  // namespace
