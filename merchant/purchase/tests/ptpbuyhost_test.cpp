// The register purchase from the PIN on, against the switch peer: the 0200 that the register's
// data shape, and for each outcome what the register is told (protocol 2 on serial: the answer
// call with its code), what is journalled and what is printed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "hostfixture.h"
#include "registerpeer/message.h"
#include "registerpeer/p2frames.h"
#include "serialpeer/serialpeer.h"
#include "simtest/until.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kTrack = "6037991234567890=2912101123456789";
const std::string kPan = "6037991234567890";
// The register's request tree 0x72 > 0xB1 > 0x81 "150000", written flat, as hex text.
const std::string kRequestHex = "720AB1088106313530303030";

class RegisterBuy : public hostfix::HostLink {
  protected:
    void SetUp() override {
        HostLink::SetUp();
        set_config(656, 1);  // English texts
    }
    static std::string script(const std::string &rules = "") { return pin_script(kPan, "1234", rules); }
    // The purchase from the PIN on; the clock runs at normal speed until the switch has the
    // request (or at once without a link), then fast for the result's pages.
    // With `cancel` the cashier presses Cancel while the answer is awaited.
    // `connected` runs once the driver has started (the register's end of a link is made there).
    // With `may_step` the fast clock is stepped rather than run: 50 ms at a time, about as fast,
    // but only while may_step() holds (a register's reply that the terminal waits for is not yet
    // due or has been taken), so that a busy machine's delay of the reply never counts against
    // the terminal's wait for it. A gate shut for 20 s is a fault: the clock then goes on freely,
    // so that the checks see it.
    std::string ptp(std::vector<std::string> pre, bool linked = true, int rate = 200, bool cancel = false,
                    const std::function<void()> &connected = nullptr,
                    const std::function<bool()> &may_step = nullptr) {
        term.ctl("time real");
        std::atomic<bool> stepping{false};
        std::thread stepper;
        const auto fast = [&] {
            if (!may_step) {
                term.ctl("time rate " + std::to_string(rate));
                return;
            }
            if (stepping.exchange(true)) return;
            term.ctl("time freeze");
            stepper = std::thread([&] {
                bool gated = true;
                auto open = std::chrono::steady_clock::now();
                while (stepping) {
                    const auto now = std::chrono::steady_clock::now();
                    if (!gated || may_step()) {
                        term.ctl("time step 50ms");
                        open = now;
                        std::this_thread::sleep_for(std::chrono::microseconds(250));
                    } else {
                        gated = now - open < std::chrono::seconds(20);
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                    }
                }
            });
        };
        const size_t before = ledger().size();
        std::vector<std::string> argv{simtest::bin("purdrv")};
        argv.insert(argv.end(), pre.begin(), pre.end());
        for (const char *a : {"ptp", "", "150000", "1234"}) argv.push_back(a);
        argv[argv.size() - 3] = kTrack;
        std::string out;
        std::atomic<bool> done{false};
        std::thread run([&] {
            auto r = term.run(argv, {}, 60000);
            EXPECT_EQ(r.status, 0) << r.err;
            out = r.out;
            done = true;
        });
        if (connected) connected();
        if (!linked) fast();
        for (int i = 0; linked && i < 300 && ledger().size() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; (!linked || cancel) && !done && i < 300; ++i) {
            cancel_key();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        fast();
        run.join();
        stepping = false;
        if (stepper.joinable()) stepper.join();
        term.ctl("time rate 1");
        return out;
    }
    // The register's answers: "fn_Send_Auth_Response(\"00\", ...) = -1".
    std::vector<std::string> told() { return term.call_sequence("fn_Send_Auth_Response("); }
    // The printed texts since call-log entry `from`, decoded.
    std::vector<std::string> printed_since(size_t from) {
        std::vector<std::string> out;
        const auto lines = term.call_sequence("prn.text(");
        for (size_t k = from; k < lines.size(); ++k) {
            const size_t a = lines[k].find('(') + 1, b = lines[k].find(')');
            std::string text;
            for (size_t i = a; i + 1 < b; i += 2) text += static_cast<char>(std::stoi(lines[k].substr(i, 2), nullptr, 16));
            out.push_back(text);
        }
        return out;
    }
    static bool any_has(const std::vector<std::string> &lines, const std::string &what) {
        for (const std::string &l : lines)
            if (has(l, what)) return true;
        return false;
    }
};

// What the register's data put into the 0200: no field 33 (field 32 is the engine's), the source digit of the
// register in field 22, and field 48 by precedence (payment service, purchase type with the
// typed parameter, else the request as hex).
TEST_F(RegisterBuy, RequestCarriesTheRegistersData) {
    struct Row {
        const char *what;
        std::vector<std::string> pre;
        std::string f3, f48, f47;
        std::string subtitle;  // journal byte 2286
    } rows[] = {
        {"plain", {"--protocol", "2"}, "000000", kRequestHex, "", ""},
        {"purchase type with its parameter", {"--protocol", "2", "--register-type", "12,77"}, "000000", "BT=12;BP=77", "",
         "Seg A"},
        {"payment service", {"--protocol", "2", "--sabtsrv", "5"}, "600000", "Service=5@tlv=" + kRequestHex, "", ""},
        {"reference data", {"--protocol", "2", "--ref", "R1"}, "000000", kRequestHex, "@SSPRF=R1", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/data/F36V2.DAT"));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script());
        term.ctl("calllog clear");
        const std::string out = ptp(r.pre);
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(3, r.f3))) << in[0];
        EXPECT_TRUE(has(in[0], f(4, "000000150000"))) << in[0];
        EXPECT_TRUE(has(in[0], f(22, "201"))) << "register source, card, PIN on the terminal: " << in[0];
        EXPECT_TRUE(has(in[0], f(48, r.f48))) << in[0];
        if (r.f47.empty()) {
            EXPECT_FALSE(has(in[0], "\"47\":")) << in[0];
        } else {
            EXPECT_TRUE(has(in[0], f(47, r.f47))) << in[0];
        }
        EXPECT_FALSE(has(in[0], "\"33\":")) << in[0];
        // Approved: journalled as a register purchase, the register told "00", the advice sent.
        const std::string j = read("F36V2.DAT");
        ASSERT_EQ(j.size(), 2u + 4476u) << out;
        EXPECT_EQ(j[2 + 2285], 11);
        EXPECT_EQ(std::string(j.c_str() + 2 + 2286), r.subtitle);
        auto t = told();
        ASSERT_EQ(t.size(), 1u) << out;
        EXPECT_EQ(t[0].rfind("fn_Send_Auth_Response(\"00\", \"", 0), 0u) << t[0];
        EXPECT_EQ(ledger_of("0220").size(), 1u);
        EXPECT_TRUE(has(out, "\"idle\":1")) << out;
    }
}

// Each outcome reaches the register once with its code; the journal holds only the approval.
TEST_F(RegisterBuy, OutcomesReachTheRegister) {
    struct Row {
        const char *what;
        std::string rules;
        bool listening;
        std::string code;
        bool receipt;
        std::string box;  // a box the purchase shows, "line1/line2/footer/title"
    } rows[] = {
        {"decline 51, no receipt for it", R"({"mti":"0200","set":{"39":"51"}})", true, "51", false, ""},
        {"decline 05", R"({"mti":"0200","set":{"39":"05"}})", true, "05", true, ""},
        {"another trace", R"({"mti":"0200","action":"bad_stan"})", true, "97", true, ""},
        {"switch not listening", "", false, "12", false, "TXN Received Error///Error"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/data/F33V2.DAT"));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script(r.rules));
        if (!r.listening) term.ctl("net unmap 192.168.1.10:8000");
        term.ctl("calllog clear");
        const size_t pages = term.call_sequence("prn.text(").size();
        std::vector<std::string> pre{"--protocol", "2"};
        if (!r.listening) pre.push_back("--no-dial");
        const std::string out = ptp(pre, r.listening);
        auto t = told();
        ASSERT_EQ(t.size(), 1u) << out;
        EXPECT_EQ(t[0].rfind("fn_Send_Auth_Response(\"" + r.code + "\", ", 0), 0u) << t[0];
        EXPECT_EQ(term.call_sequence("prn.text(").size() > pages, r.receipt) << out;
        EXPECT_FALSE(exists("F36V2.DAT"));
        EXPECT_TRUE(ledger_of("0220").empty());
        if (!r.box.empty()) {
            EXPECT_TRUE(has(out, "\"" + r.box + "\"")) << out;
        }
    }
}

// An SSP1126 register on the LAN with the result handshake (byte 550): the approval counts only
// once the register has confirmed it, and the register hears "00" while the request's reversal is
// still stored. A refusal undoes the purchase ("12" to the register, the failure receipt, nothing
// journalled, the reversal kept and sent before the next request); no answer leaves the purchase
// standing with a note on the customer receipt. Without the handshake the register's purchase type
// with its typed parameter, a payment service and the reference data shape the request as on the
// other protocols.
TEST_F(RegisterBuy, Ssp1126RegisterResultHandshake) {
    struct Row {
        const char *what;
        bool handshake;
        std::vector<std::string> pre;
        std::string replies;  // the register's answers to the terminal's results
        std::string codes;    // field 39 of each terminal message, as the register read them
        bool journalled, note;
        std::string f3, f47, f48, subtitle;
    } rows[] = {
        {"confirmed", true, {}, "000004", "\"00\",\"17\"", true, false, "000000", "", kRequestHex, ""},
        {"refused", true, {}, "000005,000004", "\"00\",\"17\",\"12\",\"17\"", false, false, "000000", "", kRequestHex, ""},
        {"no answer", true, {}, "", "\"00\",\"17\"", true, true, "000000", "", kRequestHex, ""},
        {"purchase type with its parameter", false, {"--register-type", "12,77"}, "000004", "\"00\",\"17\"", true, false,
         "000000", "", "BT=12;BP=77", "Seg A"},
        {"payment service", false, {"--sabtsrv", "5"}, "000004", "\"00\",\"17\"", true, false, "600000", "",
         "Service=5@tlv=" + kRequestHex, ""},
        {"reference data", false, {"--ref", "R1"}, "000004", "\"00\",\"17\"", true, false, "000000", "@SSPRF=R1",
         kRequestHex, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/data/F36V2.DAT"));
        std::filesystem::remove(term.path("/data/F33V2.DAT"));
        std::filesystem::remove(term.path("/data/F34V2.DAT"));
        std::filesystem::remove(term.path("/data/F35.DAT"));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        set_config(550, r.handshake ? 1 : 0);
        restart_peer(script());
        const size_t pages = term.call_sequence("prn.text(").size();
        std::vector<std::string> pre{"--protocol", "4", "--ssp", "--ssp-replies", r.replies};
        pre.insert(pre.end(), r.pre.begin(), r.pre.end());
        // The register's answers come at the clock's own pace; only its silence runs it fast.
        const std::string out = ptp(pre, true, r.replies.empty() ? 200 : 1);
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(3, r.f3))) << in[0];
        EXPECT_TRUE(has(in[0], f(22, "301"))) << "the SSP1126 register as the source: " << in[0];
        EXPECT_TRUE(has(in[0], f(48, r.f48))) << in[0];
        if (r.f47.empty()) {
            EXPECT_FALSE(has(in[0], "\"47\":")) << in[0];
        } else {
            EXPECT_TRUE(has(in[0], f(47, r.f47))) << in[0];
        }
        EXPECT_TRUE(has(out, "\"register\":[" + r.codes + "]")) << out;
        if (r.handshake) {
            EXPECT_TRUE(has(out, "\"pending_at_result\":1")) << "\"00\" before the reversal's removal: " << out;
        }
        const auto paper = printed_since(pages);
        if (r.journalled) {
            const std::string j = read("F36V2.DAT");
            ASSERT_EQ(j.size(), 2u + 4476u) << out;
            EXPECT_EQ(j[2 + 2285], 11);
            EXPECT_EQ(std::string(j.c_str() + 2 + 2286), r.subtitle);
            EXPECT_FALSE(exists("F33V2.DAT")) << "the reversal removed";
            EXPECT_EQ(ledger_of("0220").size(), 1u) << out;
            EXPECT_EQ(any_has(paper, "*No Confirmation.Refer to Admin*"), r.note) << out;
        } else {
            EXPECT_FALSE(exists("F36V2.DAT")) << "nothing journalled";
            EXPECT_TRUE(ledger_of("0220").empty());
            EXPECT_TRUE(any_has(paper, "Purchase")) << "the failure receipt";
            EXPECT_FALSE(any_has(paper, "Customer Receipt"));
            // The purchase's reversal goes out before the next request.
            std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
            restart_peer(script());
            const std::string next = ptp({"--protocol", "4", "--ssp", "--ssp-replies", "000004"}, true, 1);
            const auto all = ledger();
            size_t rev = all.size(), req = all.size();
            for (size_t i = 0; i < all.size(); ++i) {
                if (!has(all[i], "\"dir\":\"in\"")) continue;
                if (has(all[i], "\"mti\":\"0420\"")) {
                    if (rev == all.size()) rev = i;
                } else if (has(all[i], "\"mti\":\"0200\"") && req == all.size()) {
                    req = i;
                }
            }
            EXPECT_LT(rev, req) << "a 0420 before the next 0200: " << next;
        }
    }
}

// The register's end of each link, reading what the terminal sends with the register's own
// parsers and answering as a register does: protocol 1 (the six header bytes, then the tree
// 0x72 > 0xB1, the code in 0x88), protocol 2 and the retail chain (LEN, ETX and LRC checked, the
// code at bytes 5 and 6 of a sound frame, every frame acknowledged), SSP1126 (length, header and
// MAC checked, field 39; each result "000008" confirmed with "000004").
enum class Link { kP1Serial, kP2Serial, kP2Lan, kRetailSerial, kSspLan, kDibalSerial };

class RegisterSide {
  public:
    // `calls` is the terminal's call log, whose length at each acknowledgement the terminal waits
    // for is kept (acked_at).
    RegisterSide(Link link, serialpeer::Peer *line, int fd, std::string calls = "")
        : link_(link), line_(line), fd_(fd), calls_(std::move(calls)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~RegisterSide() { end(); }
    // Once the driver has ended: waits until everything the terminal sent has come, then stops
    // reading and gives what was read: a code per frame ("<bad>" for a frame that does not
    // parse), a control byte as "<04>". On the line that is line_bytes, what the terminal's sends
    // on the register's port carried; on a connection, the end of the stream, which follows all
    // of its data once the driver's side is closed.
    std::vector<std::string> stop(size_t line_bytes) {
        if (thread_.joinable()) {
            EXPECT_TRUE(simtest::until([&] { return line_ ? taken_.load() >= line_bytes : ended_.load(); },
                                       std::chrono::seconds(30)))
                << "the register has " << taken_.load() << " bytes of the terminal's " << line_bytes;
            end();
        }
        return read_;
    }
    // The bytes taken from the line and answered as whole units.
    size_t handled() const { return handled_.load(); }
    // The call log's length just before the last acknowledgement that the terminal waits for was
    // sent (-1 before any, or once the terminal's EOT has come): the terminal's taking of it is
    // logged after that.
    long acked_at() const { return acked_at_.load(); }
    // The tags under 0xB1 of the last protocol-1 answer.
    const std::set<int> &p1_tags() const { return p1_tags_; }

  private:
    void end() {
        if (!thread_.joinable()) return;
        done_ = true;
        thread_.join();
    }
    void put(const Bytes &b) {
        if (line_) {
            line_->send(b);
        } else {
            (void)::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
        }
    }
    void loop() {
        for (bool last = false; !last;) {
            last = done_.load();
            if (line_) {
                const Bytes b = line_->pending();
                in_.insert(in_.end(), b.begin(), b.end());
                taken_ += b.size();
            } else if (!ended_) {
                unsigned char buf[1024];
                ssize_t n;
                while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) in_.insert(in_.end(), buf, buf + n);
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended_ = true;
            }
            while (take_one()) {
            }
            handled_ = taken_.load() - in_.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    static std::string control(uint8_t b) {
        char t[8];
        snprintf(t, sizeof t, "<%02X>", b);
        return t;
    }
    // One element at p (tag, length in one byte or 0x81/0x82 form): its value's place, or false.
    static bool element(const Bytes &b, size_t p, size_t end, uint8_t *tag, size_t *at, size_t *len) {
        if (p + 2 > end) return false;
        *tag = b[p];
        size_t l = b[p + 1], h = 2;
        if (l == 0x81 || l == 0x82) {
            h = 2 + (l & 3u);
            if (p + h > end) return false;
            l = l == 0x81 ? b[p + 2] : (static_cast<size_t>(b[p + 2]) << 8 | b[p + 3]);
        }
        *at = p + h;
        *len = l;
        return *at + l <= end;
    }
    // Takes one whole unit off the front of what came; false while none is whole.
    bool take_one() {
        if (in_.empty()) return false;
        size_t size = 0;
        if (link_ == Link::kDibalSerial) {
            read_.push_back(control(in_[0]));  // a scale reads no frames: any byte is one too many
            size = 1;
        } else if (link_ == Link::kP1Serial) {
            uint8_t tag;
            size_t at, len;
            if (in_.size() < 8) return false;
            if (!element(in_, 6, in_.size(), &tag, &at, &len)) return false;
            size = at + len;
            std::string code = "<bad>";
            p1_tags_.clear();
            for (size_t q = at; tag == 0x72 && q < size;) {
                uint8_t t;
                size_t a, l;
                if (!element(in_, q, size, &t, &a, &l)) break;
                for (size_t r = a; t == 0xB1 && r < a + l;) {
                    uint8_t u;
                    size_t ua, ul;
                    if (!element(in_, r, a + l, &u, &ua, &ul)) break;
                    p1_tags_.insert(u);
                    if (u == 0x88 && ul == 2 && in_[ua] == 0x01) code = std::to_string(in_[ua + 1]);
                    r = ua + ul;
                }
                q = a + l;
            }
            read_.push_back(code);
        } else if (link_ == Link::kSspLan) {
            if (in_.size() < 2) return false;
            size = (static_cast<size_t>(in_[0]) << 8 | in_[1]) + 2;
            if (in_.size() < size) return false;
            registerpeer::Fields f;
            bool framing = false, mac = false;
            if (!registerpeer::terminal_message(in_.data(), size, &f, &framing, &mac)) {
                read_.push_back("<bad>");
            } else {
                read_.push_back(f.count(39) ? f[39] : "<none>");
                if (f[3] == "000008") {
                    const auto m = registerpeer::register_message({{3, "000004"}});
                    put(Bytes(m.begin(), m.end()));
                }
            }
        } else {
            const long n = registerpeer::p2::unit_size(in_.data(), in_.size());
            if (n < 0) {
                read_.push_back("<bad>");
                in_.clear();
                return false;
            }
            if (n == 0 || in_.size() < static_cast<size_t>(n)) return false;
            size = static_cast<size_t>(n);
            const Bytes unit(in_.begin(), in_.begin() + n);
            if (unit[0] != 0x02) {
                read_.push_back(control(unit[0]));
                // The terminal's EOT ends the exchange: an ACK it did not wait for (its Cancel
                // came first) is owed no more.
                if (unit[0] == 0x04) acked_at_ = -1;
            } else if (!registerpeer::p2::frame_fault(unit).empty()) {
                read_.push_back("<bad>");
            } else {
                read_.push_back(std::string(reinterpret_cast<const char *>(unit.data()) + 5, 2));
                // The retail chain's "98" goes one way: the terminal does not wait for its ACK.
                if (!calls_.empty() && !(link_ == Link::kRetailSerial && read_.back() == "98")) {
                    std::error_code e;
                    const auto n = std::filesystem::file_size(calls_, e);
                    acked_at_ = e ? 0 : static_cast<long>(n);
                }
                put(Bytes{0x06});
            }
        }
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(size));
        return true;
    }

    Link link_;
    serialpeer::Peer *line_;
    int fd_;
    Bytes in_;
    std::vector<std::string> read_;
    std::set<int> p1_tags_;
    std::atomic<bool> done_{false}, ended_{false};
    std::atomic<size_t> taken_{0}, handled_{0};
    std::string calls_;
    std::atomic<long> acked_at_{-1};
    std::thread thread_;
};

struct Column {
    const char *name;
    int protocol;
    Link link;
};
void PrintTo(const Column &c, std::ostream *os) { *os << c.name; }

class RegisterOutcome : public RegisterBuy, public ::testing::WithParamInterface<Column> {
  protected:
    void SetUp() override {
        RegisterBuy::SetUp();
        term.use_here();  // the register's line and its keys under this terminal's root
    }
    void TearDown() override {
        line.close();
        if (listener >= 0) close(listener);
        RegisterBuy::TearDown();
    }
    // The register's end for the column, ready before the terminal opens its side; the driver's
    // options for it.
    std::vector<std::string> open_link(const Column &c) {
        switch (c.link) {
        case Link::kP1Serial:
        case Link::kP2Serial:
        case Link::kRetailSerial:
        case Link::kDibalSerial:
            if (c.link == Link::kDibalSerial) set_config(546, 8);
            if (!line.connected()) {
                term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/ecr");
                EXPECT_TRUE(line.connect("/dev/socket/ecr"));
            }
            line.pending();
            return {"--serial"};
        case Link::kP2Lan:
            if (listener < 0) listener = register_listener();
            EXPECT_GE(listener, 0);
            return {"--p2-lan"};
        case Link::kSspLan:
            binds = bind_count();
            return {"--ssp-tcp"};
        }
        return {};
    }
    // The register's connection: accepted from the terminal's dial (protocol 2 on the LAN), or
    // made to the terminal's port 1197 once the driver has bound it (SSP1126).
    int connect_link(const Column &c) {
        if (c.link == Link::kP2Lan) {
            pollfd p{listener, POLLIN, 0};
            return poll(&p, 1, 20000) > 0 ? accept(listener, nullptr, nullptr) : -1;
        }
        if (c.link != Link::kSspLan) return -1;
        for (int i = 0; i < 400 && bind_count() == binds; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string port;
        if (term.try_ctl({"net", "port", "1197"}, &port) != 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(atoi(port.c_str())));
        // The bind is reported before the socket listens: a refusal right after it is retried.
        for (int i = 0; i < 200; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    // The register on the LAN: a loopback listener that the register's address the driver dials,
    // 192.168.1.50:1197, is mapped to.
    int register_listener() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t al = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &al) != 0) {
            if (fd >= 0) close(fd);
            return -1;
        }
        term.ctl("net map 192.168.1.50:1197 127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
        return fd;
    }
    // The switch's ledger and the stores but the pending reversal removed.
    void clear_ledger_and_stores_but_reversal() {
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        for (const char *f : {"F36V2.DAT", "F35.DAT"}) std::filesystem::remove(term.path(std::string("/data/") + f));
    }
    // The bytes one call of the call log sent on the register's line (port 0): a sound
    // "OsPortSend(0, <n>) = 0", else 0.
    static size_t sent_by(std::string_view c) {
        const std::string_view send = "OsPortSend(0, ", ok = " = 0";
        if (c.substr(0, send.size()) != send || c.size() < ok.size() || c.substr(c.size() - ok.size()) != ok) return 0;
        return std::stoul(std::string(c.substr(send.size())));
    }
    // The bytes the terminal's sends on the register's line carried, from the call log.
    size_t sent_on_line() {
        size_t n = 0;
        for (const std::string &c : term.call_sequence("OsPortSend(0, ")) n += sent_by(c);
        return n;
    }
    // Whether the register's line is quiet: the register has taken and answered all that the
    // terminal sent on port 0, and the terminal has taken (or passed by) the register's last
    // awaited ACK: a receive or a send on port 0 logged after it. The call log is read on from
    // where the last look ended (`seen`, the bytes sent and the place of the last port call).
    struct LineSeen {
        size_t offset = 0, sent = 0;
        long last_port = -1;
    };
    bool line_quiet(const RegisterSide &reg, LineSeen &seen) {
        std::ifstream in(term.path("/sim/calls.log"), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(seen.offset));
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = 0;
        for (size_t end; (end = rest.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string call(simtest::Terminal::call_of(std::string_view(rest).substr(at, end - at)));
            const size_t eq = call.rfind(" = ");
            const long result = eq == std::string::npos ? -1 : atol(call.c_str() + eq + 3);
            const bool send = call.rfind("OsPortSend(0, ", 0) == 0 && result == 0;
            seen.sent += sent_by(call);
            if (send || (call.rfind("OsPortRecv(0, ", 0) == 0 && result > 0))
                seen.last_port = static_cast<long>(seen.offset + at);
        }
        seen.offset += at;  // a line still being written is read next time
        const long acked = reg.acked_at();
        return reg.handled() >= seen.sent && (acked < 0 || seen.last_port >= acked);
    }
    long bind_count() {
        std::string n;
        return term.try_ctl({"net", "binds", "1197"}, &n) == 0 ? atol(n.c_str()) : -1;
    }

    serialpeer::Peer line;
    int listener = -1;
    long binds = 0;
};

// The switch's outcomes (rows) as each kind of register reads them (columns): protocol 1 and
// protocol 2 on serial, protocol 2 on the LAN, the retail chain on serial and SSP1126 on the LAN;
// a Dibal scale (protocol 6, scale model 8) on serial never gets a frame.
// One code each, in the register's own reading, then what closes the exchange: EOT after the
// register's ACK (protocol 2, the retail chain but for its one-way "98"), the end of the exchange
// "17" (SSP1126), nothing (protocol 1, whose register gave no version). Protocol 1 reads "98" as
// code 4 and a purchase that never reached the switch as code 150. Each row also shows the paper
// and the stores that go with the outcome: a failure's receipt and its reversal, sent before the
// next request; nothing printed with the switch not listening.
TEST_P(RegisterOutcome, ResultCodeAndPaper) {
    enum Paper { kNone, kFailure, kKeptCard, kApproval };
    struct Row {
        const char *what;
        std::string rules;
        std::string code;
        int p1;  // the code a protocol-1 register reads
        Paper paper;
    } rows[] = {
        {"no answer for 50 s", R"({"mti":"0200","action":"hold"})", "68", 68, kFailure},
        {"Cancel during the wait", R"({"mti":"0200","action":"hold"})", "98", 4, kFailure},
        {"truncated answer", R"({"mti":"0200","action":"truncate"})", "06", 6, kFailure},
        {"answer with another STAN", R"({"mti":"0200","action":"bad_stan"})", "97", 97, kFailure},
        // No receipt for a 51 while the failure-receipt option (byte 769) is 0, as in the fixture.
        {"decline 51", R"({"mti":"0200","set":{"39":"51"}})", "51", 51, kNone},
        {"decline 43", R"({"mti":"0200","set":{"39":"43"}})", "43", 43, kKeptCard},
        {"approval", "", "00", 0, kApproval},
        {"switch not listening", "", "12", 150, kNone},
    };
    const Column &c = GetParam();
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.what) + ", " + c.name);
        clear_ledger_and_stores();
        restart_peer(script(r.rules));
        term.ctl("calllog clear");
        const size_t pages = term.call_sequence("prn.text(").size();
        std::vector<std::string> pre{"--protocol", std::to_string(c.protocol)};
        const auto link = open_link(c);
        pre.insert(pre.end(), link.begin(), link.end());
        const bool listening = r.code != "12";
        if (!listening) {
            term.ctl("net unmap 192.168.1.10:8000");
            pre.push_back("--no-dial");
        }
        std::unique_ptr<RegisterSide> reg;
        // On the line the fast clock stands while the register owes the terminal its ACK or the
        // terminal has yet to take it; the terminal's own time-outs run on as before.
        const bool serial = c.link != Link::kP2Lan && c.link != Link::kSspLan;
        LineSeen seen;
        const std::string out = ptp(
            pre, listening, 200, r.code == "98",
            [&] {
                const int fd = connect_link(c);
                if (!serial) {
                    EXPECT_GE(fd, 0) << "the register's connection";
                }
                reg = std::make_unique<RegisterSide>(c.link, serial ? &line : nullptr, fd,
                                                     serial ? term.path("/sim/calls.log") : "");
            },
            serial ? std::function<bool()>([&] { return reg && line_quiet(*reg, seen); }) : nullptr);
        ASSERT_TRUE(reg);
        std::vector<std::string> read = reg->stop(sent_on_line());
        // Without a link the test keeps pressing Cancel to end the boxes; a press that falls in
        // the retail register's ACK wait ends that wait with an EOT and the frame goes again (at
        // most three times): the register reads the same "12" each time.
        if (!listening && c.link == Link::kRetailSerial && read.size() > 2 && read.size() <= 6) {
            for (size_t k = 2; k < read.size(); ++k) EXPECT_EQ(read[k], read[k % 2]) << "frame " << k;
            read.resize(2);
        }
        std::vector<std::string> want;
        switch (c.link) {
        case Link::kP1Serial:
            want = {std::to_string(r.p1)};
            break;
        case Link::kSspLan:
            want = {r.code, "17"};
            break;
        case Link::kRetailSerial:
            want = {r.code};
            if (r.code != "98") want.push_back("<04>");
            break;
        case Link::kDibalSerial:
            break;  // the scale never gets a frame
        default:
            want = {r.code, "<04>"};
        }
        EXPECT_EQ(read, want) << out;
        if (r.paper == kApproval && c.link == Link::kP1Serial) {
            // The protocol's success frame: the journal record's data under 0xB1.
            EXPECT_EQ(reg->p1_tags(), (std::set<int>{0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E})) << out;
        }
        if (!listening) {
            // "Send To PC", then the failure's own box.
            const size_t send = out.find("\"Send To PC///Message\""), error = out.find("\"TXN Received Error///Error\"");
            EXPECT_NE(send, std::string::npos) << out;
            EXPECT_NE(error, std::string::npos) << out;
            EXPECT_LT(send, error) << out;
            EXPECT_TRUE(ledger_of("0200").empty());
        }
        const auto paper = printed_since(pages);
        EXPECT_EQ(!paper.empty(), r.paper != kNone) << out;
        EXPECT_EQ(has(out, "\"/Successful/Customer Receipt/Message\""), r.paper == kApproval) << out;
        if (r.paper == kKeptCard) {
            // The customer's error receipt, the notice blinking its footer, then the merchant's copy.
            ASSERT_FALSE(paper.empty());
            EXPECT_EQ(paper.front(), "Purchase - Customer Receipt");
            EXPECT_EQ(std::count(paper.begin(), paper.end(), "Purchase - Merchant Receipt"), 1) << out;
            size_t lit = 0, dark = 0;
            for (size_t at = 0; (at = out.find("//Get Merchant Rcpt/Error\"", at)) != std::string::npos; ++at) ++lit;
            for (size_t at = 0; (at = out.find("///Error\"", at)) != std::string::npos; ++at) ++dark;
            EXPECT_GE(lit, 2u) << out;
            EXPECT_GE(dark, 1u) << "the footer off between its showings: " << out;
        } else {
            EXPECT_FALSE(has(out, "/Get Merchant Rcpt/Error\"")) << out;
        }
        EXPECT_EQ(exists("F36V2.DAT"), r.paper == kApproval) << "only the approval journalled";
        if (r.paper == kFailure) {
            EXPECT_TRUE(any_has(paper, "Purchase")) << "the \"Purchase\" failure receipt";
            // The failed purchase's reversal goes out before the next request.
            const auto failed = ledger_of("0200");
            ASSERT_EQ(failed.size(), 1u) << out;
            const std::string trace = field_hex(failed[0], 11);
            clear_ledger_and_stores_but_reversal();
            restart_peer(script());
            const std::string next = ptp({"--protocol", "0"});
            const auto all = ledger();
            size_t rev = all.size(), req = all.size();
            for (size_t i = 0; i < all.size(); ++i) {
                if (!has(all[i], "\"dir\":\"in\"")) continue;
                if (has(all[i], "\"mti\":\"0420\"") && rev == all.size()) rev = i;
                if (has(all[i], "\"mti\":\"0200\"") && req == all.size()) req = i;
            }
            ASSERT_LT(rev, all.size()) << next;
            EXPECT_LT(rev, req) << "a 0420 before the next 0200: " << next;
            // Field 90 names the request it undoes: its type and trace number first.
            EXPECT_EQ(field_hex(all[rev], 90).rfind(hostfix::hex("0200") + trace, 0), 0u)
                << "the reversal of the failed purchase: " << all[rev];
        }
        if (c.link == Link::kP2Lan) {
            close(listener);  // the terminal dials afresh for the next purchase
            listener = -1;
        }
    }
}

std::string column_name(const ::testing::TestParamInfo<Column> &i) {
    static const char *const names[] = {"P1Serial", "P2Serial", "P2Lan", "RetailSerial", "Ssp1126Lan", "DibalSerial"};
    return names[static_cast<int>(i.param.link)];
}

INSTANTIATE_TEST_SUITE_P(Protocols, RegisterOutcome,
                         ::testing::Values(Column{"protocol 1 on serial", 1, Link::kP1Serial},
                                           Column{"protocol 2 on serial", 2, Link::kP2Serial},
                                           Column{"protocol 2 on the LAN", 2, Link::kP2Lan},
                                           Column{"retail chain on serial", 3, Link::kRetailSerial},
                                           Column{"SSP1126 on the LAN", 4, Link::kSspLan},
                                           Column{"Dibal scale on serial", 6, Link::kDibalSerial}),
                         column_name);

}  // namespace
