// The coupon basket's fixture on the running merchant program (v480, English): the goods list in
// F41.DAT, the basket switches on, the barcode reader plugged, the switch peer with the card's PIN
// and its coupon answer, and the cashier's keys, scans and the screen's basket rows.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "goodsrecord.h"
#include "settingsapp.h"

namespace basketapp {

inline const std::string kPan = "6037991234567890";
inline const std::string kTrack = kPan + "=2912101123456789";
inline const std::string kMilk = "6260000000011", kRice = "6260000000028", kOil = "6260000000035";

class BasketApp : public settingsapp::AppTerminal {
  public:
    void before_start() override {
        std::ofstream(work() + "/F41.DAT", std::ios::binary)
            << goods_record(kMilk, "Milk", 0, 1) + goods_record(kRice, "Rice", 1, 1) + goods_record(kOil, "Oil", 0, 2);
        put(474, 1, "F5.DAT");
        put(475, 1, "F5.DAT");
        put(476, 1, "F5.DAT");
        term.ctl("barcode kind message");
        term.ctl("barcode plug");
    }
    // The switch peer with the data set's script, the card's PIN and its coupon answer (field 48;
    // its items "name&amount&x#" each).
    void start_switch(const std::string &coupon48 = "RID=12@Ref1=ab@Items=Milk&5000&x#Rice&95000&x#@") {
        std::ifstream in(TERM_REPO "/scripts/datasets/switch.json");
        const std::string base((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string mine = "\"ledger_pin_blocks\":true,\"pins\":{\"" + kPan + "\":\"1234\"},\"coupons\":{\"" + kPan +
                                 "\":{\"6\":\"100000\",\"48\":\"" + coupon48 + "\"}},";
        const std::string script = term.root() + "/switch.json";
        std::ofstream(script) << "{" << mine << base.substr(base.find('{') + 1);
        peer = term.spawn({simtest::bin("switchpeer"), "--script", script});
        ASSERT_TRUE(until([&] { return std::filesystem::exists(term.path("/sim/switch/ports")); }, 5000));
        std::ifstream ports(term.path("/sim/switch/ports"));
        std::string kind;
        int port = 0;
        while (ports >> kind >> port)
            if (kind == "lan") term.ctl("net map 192.168.1.10:8000 127.0.0.1:" + std::to_string(port));
    }
    // The first message of the ledger coming in with this MTI ("" until there is one).
    std::string message_in(const std::string &mti) {
        std::ifstream in(term.path("/sim/switch/ledger.jsonl"));
        for (std::string l; std::getline(in, l);)
            if (l.find("\"dir\":\"in\"") != std::string::npos && l.find("\"mti\":\"" + mti + "\"") != std::string::npos)
                return l;
        return "";
    }
    // A scan; waits until the screen answered it with some drawing.
    void scan(const std::string &code) {
        const size_t before = rows().size(), shown = mark();
        term.ctl("barcode scan " + code);
        until([&] { return rows().size() > before || mark() > shown; }, 5000);
    }
    // The basket rows drawn since `from` (row trace), as "scheme text".
    std::vector<std::string> rows_since(size_t from) {
        std::vector<std::string> out;
        const auto r = rows();
        for (size_t i = from; i < r.size(); ++i) out.push_back(std::to_string(r[i].scheme) + " " + r[i].text);
        return out;
    }
    // A key pressed and released at once (a key still held from a press of 100 ms of the
    // terminal's clock swallows the next press of the same key: "250000" became "25000"); waits
    // until the screen answered it with some drawing.
    void press(int code, int wait_ms = 3000) { key(code, wait_ms); }
    void enter_digits(const std::string &digits) {
        for (char c : digits) press(settingsapp::digit_key(c), 1000);
        press(settingsapp::kEnter);
    }
    // A basket line as the list numbers a text with Persian letters: name, quantity and unit
    // (pieces, or grams when weighed), then " .N" (it reads "N. ..." from the right).
    static std::string line(int number, const std::string &name, int quantity, bool weighed = false) {
        return name + " (" + std::to_string(quantity) + (weighed ? " \x90\xd1\xe3)" : " \xda\xcf\xcf)") + " ." +
               std::to_string(number);
    }
    // The basket line drawn highlighted last.
    std::string highlighted() {
        const auto r = rows();
        for (auto it = r.rbegin(); it != r.rend(); ++it)
            if (it->scheme == 128) return it->text;
        return "";
    }
    // The texts drawn since `from` and the screens' trace, for a failure's message.
    std::string since(size_t from) {
        std::string out = "\ndrawn:";
        const auto d = drawn();
        for (size_t i = from; i < d.size(); ++i) out += "\n  " + d[i];
        out += "\nscreens:";
        for (const auto &u : term.call_sequence("ui(")) out += "\n  " + u;
        return out;
    }
    static std::string hex(const std::string &s) {
        static const char *d = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) out += std::string{d[c >> 4], d[c & 15]};
        return out;
    }
};

}  // namespace basketapp
