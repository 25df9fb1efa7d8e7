// The TLV reader of the serial line against the scripted cash register on the pty of port 0, in
// real time (a pty ignores the line speed): a protocol-1 frame is read into _tlv_buff, its values
// are found by path, and broken frames give no tree.
#include <string.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "devfixture.h"
#include "ecr/tlv.h"
#include "korva.h"
#include "mdevice/vqport.h"
#include "serialline.h"
#include "serialpeer/serialpeer.h"
#include "uitest/boxes.h"

namespace {

using serialpeer::Bytes;

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes fill(size_t n, uint8_t b) { return Bytes(n, b); }

// An element as the test writes it: a value, or children in the order they go on the wire.
struct El {
    int tag;
    Bytes value;
    std::vector<El> kids;
};

Bytes length_octets(size_t len) {
    if (len < 0x80) return {static_cast<uint8_t>(len)};
    if (len < 0x100) return {0x81, static_cast<uint8_t>(len)};
    return {0x82, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
}

// The element's bytes; with list_order, each container's children as the child lists keep them:
// the first, then the others from the last back to the second.
Bytes encode(const El &e, bool list_order = false) {
    Bytes content = e.value;
    if (!e.kids.empty()) {
        content.clear();
        std::vector<const El *> order;
        for (const El &k : e.kids) order.push_back(&k);
        if (list_order && order.size() > 2) std::reverse(order.begin() + 1, order.end());
        for (const El *k : order) {
            Bytes b = encode(*k, list_order);
            content.insert(content.end(), b.begin(), b.end());
        }
    }
    Bytes out{static_cast<uint8_t>(e.tag)};
    Bytes l = length_octets(content.size());
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A protocol-1 frame: a start byte, then five header bytes whose second and third are the length
// of the body + 4 (little-endian), then the body.
Bytes frame(const Bytes &body, int extra = 0) {
    const size_t n = body.size() + 4 + static_cast<size_t>(extra);
    Bytes f{0x02, 0xA0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0x00, 0x00};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes written(const TlvNode *n) {
    static unsigned char out[RS232_BUFF_SIZE];
    const int len = getTLV(n, out);
    return Bytes(out, out + len);
}

std::string found(std::initializer_list<int> tags, int capacity = 300) {
    memset(_ChildArray, 0, sizeof _ChildArray);
    int i = 0;
    for (int t : tags) _ChildArray[i++] = t;
    _ChildArray[10] = i;
    char out[300];
    memset(out, 0, sizeof out);
    return TLV_GetChild(_tlv_buff, 0, out, capacity) ? std::string(out) : std::string("(none)");
}

class TlvSerial : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time real");
        term.ctl("calllog hot");
        is_block_RS232 = 1;
        DEFAULT_COM_PORT = 0;
        fnTlvInit();
        _tlv_buff = nullptr;
        ASSERT_NO_FATAL_FAILURE(devtest::open_register_line(term, peer));
    }
    void TearDown() override {
        FreeTlvMem();
        peer.close();
        OsPortClose(0);
        DeviceTerminal::TearDown();
    }
    // Sends the bytes and waits until they are on the terminal's side of the pty.
    void send(const Bytes &b) {
        peer.send(b);
        EXPECT_TRUE(devtest::bytes_waiting(0, b.size()));
    }

    serialpeer::Peer peer;
};

TEST_F(TlvSerial, FrameIsReadIntoATreeAndFoundByPath) {
    Bytes purchase_id = fill(31, 0x31);
    purchase_id[0] = 0x90;
    const El tree{0x72,
                  {},
                  {{0xB1, {}, {{0x81, text("125000"), {}}, {0x82, text("REF-20250312-77"), {}}}},
                   {0xB2,
                    {},
                    {{0xA2, {}, {{0xA1, {}, {{0xA1, {}, {{0xA1, {}, {{0x82, text("3.1.0"), {}}}}}}}}}}}},
                   {0xA4, purchase_id, {}},
                   {0x83, fill(127, 'a'), {}},
                   {0x84, fill(128, 'b'), {}},
                   {0x86, fill(256, 'c'), {}}}};
    Bytes body{0x00, 0xFF};  // filler before the tag
    Bytes sent = encode(tree);
    body.insert(body.end(), sent.begin(), sent.end());
    send(frame(body));

    EXPECT_EQ(VqPipe_EVT(), 0);
    ASSERT_NE(_tlv_buff, nullptr);
    EXPECT_EQ(found({0x72, 0xB2, 0xA2, 0xA1, 0xA1, 0xA1, 0x82}), "3.1.0");
    EXPECT_EQ(found({0x72, 0xB1, 0x81}), "125000");
    EXPECT_EQ(found({0x72, 0xB1, 0x82}), "REF-20250312-77");
    EXPECT_EQ(found({0x72, 0xA4}), std::string(purchase_id.begin(), purchase_id.end()));
    EXPECT_EQ(found({0x72, 0x86}), std::string(256, 'c'));
    EXPECT_EQ(found({0x72, 0xB1, 0x81}, 6), "(none)") << "an amount is never cut";
    EXPECT_EQ(serialpeer::hex(written(_tlv_buff)), serialpeer::hex(encode(tree, true)))
        << "written back without the filler, children in list order";

    // Every byte came with the per-byte time-out of protocol 1 on RS-232.
    for (const std::string &c : calls("OsPortRecv(0"))
        EXPECT_TRUE(std::regex_match(c, std::regex(R"(OsPortRecv\(0, \d+, 100\) = \d+)"))) << c;
}

TEST_F(TlvSerial, ContainerWhoseChildrenStopEarlyKeepsThem) {
    // 0x72 declares 16 bytes, but only 0xB1 with one leaf comes.
    send(frame({0x72, 0x10, 0xB1, 0x04, 0x81, 0x02, 'a', 'b'}, 10));
    EXPECT_EQ(VqPipe_EVT(), 0);
    ASSERT_NE(_tlv_buff, nullptr);
    EXPECT_EQ(serialpeer::hex(written(_tlv_buff)), serialpeer::hex({0x72, 0x06, 0xB1, 0x04, 0x81, 0x02, 'a', 'b'}));
    EXPECT_EQ(found({0x72, 0xB1, 0x81}), "ab");
}

TEST_F(TlvSerial, BrokenFramesGiveNoTree) {
    auto nested = [](int depth) {
        El e{0x81, text("x"), {}};
        for (int i = 0; i < depth; ++i) e = El{0xA1, {}, {e}};
        return encode(e);
    };
    Bytes empties{0x72, 0x82, 0x03, 0x22};  // 401 empty leaves: 802 bytes
    for (int i = 0; i < 401; ++i) empties.insert(empties.end(), {0x81, 0x00});
    Bytes leaf_past_frame{0x72, 0x05, 0x81, 0x10};
    leaf_past_frame.resize(20, 'x');
    const struct {
        const char *name;
        Bytes frame;
    } cases[] = {
        {"silence before the tag", frame({}, 8)},
        {"a length of 84 FF FF FF FF", frame({0x72, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00})},
        // The frame ends three bytes into the leaf's 16.
        {"a leaf longer than the frame", frame(leaf_past_frame, -13)},
        {"17 nested containers", frame(nested(17))},
        {"401 empty leaves in one container", frame(empties)},
    };
    // The error box waits on the simulated clock; the port's waits stay real.
    term.ctl("time rate 50");
    // The deepest nesting that is taken: 16 levels.
    send(frame(nested(15)));
    EXPECT_EQ(VqPipe_EVT(), 0);
    EXPECT_NE(_tlv_buff, nullptr);
    FreeTlvMem();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fnTlvInit();
        uitest::reset_boxes();
        send(c.frame);
        EXPECT_EQ(VqPipe_EVT(), 255);
        EXPECT_EQ(_tlv_buff, nullptr);
        EXPECT_EQ(MemsLen + MemsLen1, 0) << "nothing of the refused tree is kept";
        ASSERT_FALSE(uitest::boxes().empty());
        EXPECT_EQ(uitest::boxes().back().line1, "Error Receiving Data");
        usleep(50000);
        OsPortReset(0);  // what a refused frame left on the line
    }
}

}  // namespace
