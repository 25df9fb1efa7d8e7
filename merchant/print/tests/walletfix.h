// The print terminal with the charge and top-up tables of the charge-wallet receipts and the
// reprints: charge group code 2 "Irancell Charge" (operator name "ايرانسل") holding service 3
// "Irancell 10000"; top-up groups 0 "همراه اول"/"MCI" (operator 0) and 1 "ايرانسل"/"Irancell"
// (operator 1); support number "02155555555"; a rial terminal. Keys come from the keypad of the
// simulated terminal (opened by open_keys()).
#pragma once

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "mstandin/payment.h"
#include "prnfix.h"
#include "qel/qel.h"
#include "uitest/boxes.h"

namespace walletfix {

using prnfix::fa;

template <size_t N>
void put(char (&field)[N], const std::string &text) {
    memset(field, 0, N);
    memcpy(field, text.data(), std::min(N, text.size()));
}

inline void set_config16(size_t at, uint16_t v) {
    auto *bytes = reinterpret_cast<unsigned char *>(_TermConfig);
    bytes[at] = static_cast<unsigned char>(v);
    bytes[at + 1] = static_cast<unsigned char>(v >> 8);
}

inline void le(uint8_t *at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A wallet record of the fixture: terminal "12345678", serial "000321", approval "123456",
// reference "000123456789", amount "50000", 2025-03-12 10:30:45, service 3.
inline ChargeWalletRecord wallet(const char *code, const char *text = "") {
    ChargeWalletRecord w{};
    strcpy(w.f.stan, "000321");
    strcpy(w.f.terminalId, "12345678");
    strcpy(w.f.approval, "123456");
    strcpy(w.f.rrn, "000123456789");
    strcpy(w.f.procCode, code);
    strcpy(w.f.amount, "50000");
    static const uint8_t kWhen[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(w.f.dateTime, kWhen, sizeof kWhen);
    strcpy(w.f.field48, text);
    le(w.f.chargeIndex, 3, 2);
    return w;
}

class WalletTerminal : public prnfix::PrintTerminal {
  protected:
    void SetUp() override {
        PrintTerminal::SetUp();
        set_config16(608, 364);
        memset(_ChargeGroups, 0, sizeof _ChargeGroups);
        memset(_ChargeServices, 0, sizeof _ChargeServices);
        _ChargeGroups[0].groupCode[1] = 2;
        put(_ChargeGroups[0].name, fa("ايرانسل"));
        put(_ChargeGroups[0].name2, "Irancell Charge");
        ChargeGroupCount = 1;
        put(_ChargeServices[3].title, "Irancell 10000");
        _ChargeServices[3].operatorCode = 2;
        memset(_TopupGroups, 0, sizeof _TopupGroups);
        _TopupGroups[0].operatorType = 0;
        put(_TopupGroups[0].nameFa, fa("همراه اول"));
        put(_TopupGroups[0].nameEn, "MCI");
        _TopupGroups[1].operatorType = 1;
        put(_TopupGroups[1].nameFa, fa("ايرانسل"));
        put(_TopupGroups[1].nameEn, "Irancell");
        TopupGroupCount = 2;
        memcpy(_PosAuth.bytes + 161, "02155555555", 11);
        SelectedParam = 0;
        uitest::reset_boxes();
    }
    void TearDown() override {
        term.ctl("printer fail-at off");
        term.ctl("printer status 0");
        ChargeGroupCount = 0;
        TopupGroupCount = 0;
        if (keys_open_) QelClose();
        keys_open_ = false;
        PrintTerminal::TearDown();
    }

    // The UI library on a keypad model, for the keys.
    void open_keys() {
        term.ctl("screen model keypad320 32");
        static std::vector<std::string> args = {"FB=/dev/fb", "INPUT=/dev/keypad"};
        static std::vector<char *> argv;
        argv.clear();
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(QelOpen(static_cast<int>(args.size()), argv.data()), 0);
        keys_open_ = true;
    }
    // A key (keypad code: 28 Enter, 223 ESC, 6 '5') pressed and released, waiting to be read.
    void key(int code) {
        term.ctl("key down " + std::to_string(code));
        term.ctl("key up " + std::to_string(code));
        for (int i = 0; i < 2000 && QelHasKey() != 1; ++i) usleep(1000);
    }

    static size_t count(const std::vector<std::string> &log, const std::string &part) {
        return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string &l) {
            return l.find(part) != std::string::npos;
        }));
    }
    // The header titles of the log in order (the reversed bold lines and the logo titles).
    static std::vector<std::string> lines_with(const std::vector<std::string> &log, const std::string &part) {
        std::vector<std::string> out;
        for (const auto &l : log)
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }

    // The second lines of the boxes shown since the last reset_boxes.
    static std::vector<std::string> boxes() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        std::vector<std::string> out;
        for (const auto &b : uitest::boxes()) out.push_back(b.line2);
        return out;
    }

    bool keys_open_ = false;
};

}  // namespace walletfix
