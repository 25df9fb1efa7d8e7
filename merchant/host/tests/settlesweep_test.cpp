// Every flow that keeps an approval through the settlement, stopped after each mutating file call
// in turn and failing its writes from each call on, advices on and off by the acquirer id where
// the flow allows both: one table of flows over one sweep (settlesweep.h). The CI run takes every
// 7th call (kCiStride), each row starting at another one, and every stop of the rows marked
// every_stop; SETTLE_SWEEP_EVERY=1 takes every call of every row.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../purchase/tests/goodsrecord.h"
#include "settlesweep.h"

namespace {

using settlesweep::Flow;

const std::string kTrack = "6037991234567890=2912101123456789";
const std::string kScan = "00001234567340000012530182";
// The multi-step service's inquiry answer (the host's value in field 48, the amount it sets, its
// texts), and its payment approved only with the inquiry's value in field 48.
const std::string kDynRules =
    R"({"mti":"0100","proc":"123000","set":{"4":"000000130000","48":"REF=998877@X=1@","55":"Customer ABC     Debt 130,000 Rial   Ok","56":"*!Inquiry"}},)"
    R"({"mti":"0200","proc":"600000","contains":{"48":"REF=998877@"}})";
// The invoice service's answers: the list of customer "CUST0001" (batch 0x0102; per invoice its
// identifier, number, due date, amount), the selection's (customer, due date, token 7, total),
// each in field 48 of an approved 0100.
const std::string kInvoiceRules = [] {
    const std::string list = "CUST0001" + std::string("\x01\x02\x00\x01", 4) + "0000010120250320000000100000" +
                             std::string("\x00\x03", 2) + "0000030320250401000000150000";
    const std::string sel = "CUST000120250320" + std::string("\x00\x07", 2) + "000000250000";
    return R"({"mti":"0100","proc":"600000","contains":{"48":"Selected="},"set":{"39":"00"},"set_hex":{"48":")" +
           hostfix::hex(sel) + R"("}},{"mti":"0100","proc":"600000","set":{"39":"00"},"set_hex":{"48":")" +
           hostfix::hex(list) + R"("}})";
}();
constexpr unsigned kCiStride = 7;
// The coupon purchase: the basket's items, and the switch's coupon for the card (the inquiry's
// answer).
const std::string kItems = "Items=123456789012&0&1&#6260000000028&1&750&#6260000000011&0&3&#@";
const std::string kCouponScript =
    R"({"pins":{"6037991234567890":"1234"},"coupons":{"6037991234567890":)"
    R"({"6":"100000","48":"RID=12@Ref1=ab@Items=Milk&5000&x#Rice&95000&x#@"}}})";
// The low-value payment account, signed in before the card charge.
const std::string kLowPayScript =
    R"({"pins":{"6037991234567890":"1234"},"accounts":{"USR001":{"password":"1234","balance":"12345"}}})";
// The stored-value card's block 28 before the charge (12,345 in both copies), and its first bytes
// once 5,000 is credited (17,345 in both copies; the rest notes the write's date).
const std::string kCardBefore = "01 23 45 00 00 00 01 23 45 00 00 00 00 00 00 00";
const std::string kCardCredited = "01 73 45 00 00 00 01 73 45";

std::string without_spaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The coupon purchase's goods list and sign-in record (both coupon kinds allowed).
void coupon_terminal(settlesweep::Sweep &t) {
    const std::string f41 = goods_record("6260000000011", "Milk", 0, 1) + goods_record("6260000000028", "Rice", 1, 1) +
                            goods_record("6260000000035", "Oil", 0, 2);
    t.put("F41.DAT", f41);
    std::string auth(477, '\0');
    auth[474] = auth[475] = 1;
    t.put("F5.DAT", auth);
}

// The stored-value card of the low-value charge in the terminal's field, its balance 12,345.
void stored_value_card(settlesweep::Sweep &t) {
    const std::string cards = t.term_path("/cards");
    std::filesystem::create_directories(cards);
    std::ofstream(cards + "/1256") << "type A\nuid 12 00 34 56\nmifare 1k\nkey 7 A 5B17C0E29A44\nkey 7 B D3086F1E7B25\n"
                                      "block 28 " + kCardBefore + "\n";
    t.term_ctl("picc remove");
    t.term_ctl("picc put " + cards + "/1256");
}

// The card of the low-value sale in the terminal's field: a counter (blocks 8, 9) and a value
// (blocks 12, 13) of 100,000.
void sale_card(settlesweep::Sweep &t) {
    const std::string cards = t.term_path("/cards");
    std::filesystem::create_directories(cards);
    std::ofstream(cards + "/s56") << "type A\nuid 12 00 34 56\nmifare 1k\nkey 2 A 5B17C0E29A44\nkey 3 A 5B17C0E29A44\n"
                                     "key 7 A 5B17C0E29A44\nkey 7 B D3086F1E7B25\n"
                                     "value 8 500\nvalue 9 500\nvalue 12 100000\nvalue 13 100000\n";
    t.term_ctl("picc remove");
    t.term_ctl("picc put " + cards + "/s56");
}

// The card charge's value on the card: 1 when block 28 holds the credited balance.
size_t card_credited(settlesweep::Sweep &t, const std::string &) {
    std::istringstream in(t.term_ctl("picc dump"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("28 ", 0) == 0) return line.compare(3, kCardCredited.size(), kCardCredited) == 0 ? 1 : 0;
    return 0;
}

// The charge PINs of the sale with this trace among the slots the ring holds (its count word; a
// slot written by a stop before the count is not on file): bytes 112.. of a slot hold the trace.
size_t pins_of_sale(settlesweep::Sweep &t, const std::string &trace) {
    const std::string ringf = t.data("F22.DAT");
    const size_t held = ringf.size() < 2 ? 0 : static_cast<uint8_t>(ringf[0]) | static_cast<uint8_t>(ringf[1]) << 8;
    size_t n = 0;
    for (size_t i = 0; i < held && 2 + (i + 1) * 184 <= ringf.size(); ++i) {
        const std::string p = ringf.substr(2 + i * 184, 184);
        const std::string at = p.substr(112, 8);
        n += p.compare(0, 7, std::string("SVER_1\0", 7)) == 0 && at.substr(0, at.find('\0')) == trace;
    }
    return n;
}

// The rows: each flow with advices on, and off where the flow's advice follows the acquirer (the
// multiple charge always stores its advice: card and wallet sales alike are confirmed by it).
std::vector<Flow> flows() {
    auto profile_two = [](settlesweep::Sweep &t) { t.use_profile_two(); };
    std::vector<Flow> rows;
    for (bool advices : {true, false}) {
        const size_t from = rows.size();
        const std::vector<std::string> charge_files{"F21.DAT", "F22.DAT", "F25V2.DAT"};
        rows.push_back({"card purchase", "PURDRV", {"purdrv", "buy", kTrack, "150000", "1234"}, "", "", advices, {},
                        nullptr, nullptr});
        rows.push_back({"payment service", "PAYDRV", {"paydrv", "pay", kTrack, "125000", "1234"}, "", "", advices, {},
                        nullptr, nullptr});
        // The payment service an SSP1126 register ordered on the LAN (its reference in field 47),
        // from the PIN on; no verdict asked of the register.
        rows.push_back({"register payment service", "PAYDRV",
                        {"paydrv", "--register", "none", "--ref", "R9", "pay", kTrack, "125000", "1234"}, "", "", advices,
                        {}, nullptr, nullptr});
        rows.push_back({"multi-step payment", "PAYDRV", {"dyndrv", "--type30", "run", kTrack, "CUST01", "125000", "1234"},
                        kDynRules, "", advices, {}, nullptr, nullptr});
        rows.push_back({"online charge", "CHGDRV", {"chgdrv", "sale", kTrack, "1234"}, "", "", advices, charge_files,
                        nullptr, nullptr});
        if (advices) {
            rows.push_back({"multiple charge", "CHGDRV", {"chgdrv", "multi", kTrack, "2", "1234"}, "", "", advices,
                            charge_files, nullptr, pins_of_sale, 2});
            // The invoice service (type 6): both invoices selected, the list confirmed, paid from
            // the PIN on; its advice is stored whatever the acquirer.
            Flow invoice{"invoice payment", "PAYDRV",
                         {"dyndrv", "--invoice", "1,3,220", "run", kTrack, "2025/03/12", "0", "1234"}, kInvoiceRules,
                         "", advices, {}, nullptr, nullptr};
            invoice.fast_after = "0100";
            rows.push_back(invoice);
            // The QR purchase on the QR payment host (the switch peer), scan mode.
            rows.push_back({"QR purchase", "PURDRV", {"purdrv", "qr", "2", "0", "3", "000000001500", "upi://pay?id=1"}, "",
                            R"({"qr":{}})", advices, {"F28.DAT"}, nullptr, nullptr});
        }
        // The cash register's purchase (protocol 2 on the serial line), from the PIN on.
        rows.push_back({"cash-register purchase", "PURDRV", {"purdrv", "--protocol", "2", "ptp", kTrack, "150000", "1234"},
                        "", "", advices, {}, nullptr, nullptr});
        // The coupon purchase from the PIN on (its inquiry's reservation made before).
        Flow coupon{"coupon purchase", "SUBSIDYDRV", {"subsidydrv", "card", kTrack, "250000", kItems, "1234"}, "",
                    kCouponScript, advices, {}, coupon_terminal, nullptr};
        coupon.fast_after = "0100";
        rows.push_back(coupon);
        if (advices) {
            // The card top-up keeps neither a reversal nor an advice: an approval not journalled
            // is neither (advices on: none goes all the same).
            Flow topup{"top-up", "WALLETDRV",
                       {"walletdrv", "--track", kTrack, "--dial", "start", "cell:09121234567", "op:0", "amount:10", "pin:1234"},
                       "", "", advices, {"F25V2.DAT"}, nullptr, nullptr};
            topup.reverses = topup.advises = false;
            rows.push_back(topup);
            // The low-value card charge, signed in first: the card is its goods, written before
            // the journal record; a stop inside the journal's append (its calls before the count
            // is on file: the file's creation and its folder's sync, the record and its sync)
            // leaves the value on an undone charge, which the terminal can no longer take back.
            Flow charge{"low-value charge", "LOWDRV",
                        {"lowdrv", "login:USR001:1234", "idle:" + without_spaces(kCardBefore), "keyat:Amount:=28",
                         "charge:5000"},
                        "", kLowPayScript, advices, {}, stored_value_card, card_credited, 1};
            charge.advises = false;
            charge.goods_window = 4;
            charge.every_stop = true;  // as its own sweep stopped at each call
            rows.push_back(charge);
            // The low-value sale, reported to the switch (the scheme's byte 33 is 1) after the card
            // is debited; the report keeps no advice.
            Flow sale{"low-value sale", "LOWDRV",
                      {"lowdrv", "scheme:8:9:12:13:1:1", "idle:" + without_spaces(kCardBefore), "keyat:Amount:=28",
                       "sale:12345"},
                      "", kLowPayScript, advices, {}, sale_card, nullptr};
            sale.advises = false;
            sale.pending_sale = true;
            sale.success = "/Successful/";  // "Operation Successful" is the card's debit, before the report
            rows.push_back(sale);
        }
        // The low-value account charge from a bank card, signed in first; its advice follows the
        // acquirer.
        rows.push_back({"low-value account charge", "LOWDRV",
                        {"lowdrv", "login:USR001:1234", "keyat:Amount:=28", "account:USR001:50000:" + kTrack + ":1234"}, "",
                        kLowPayScript, advices, {}, nullptr, nullptr});
        // The bill driver takes its advice switch from its argument (off unless asked).
        std::vector<std::string> bill{"billdrv"};
        if (advices) bill.push_back("--flag-shaparak");
        for (const std::string &a : {std::string("scan"), kScan, kTrack, std::string("1234")}) bill.push_back(a);
        rows.push_back({"bill (profile 2)", "BILLDRV", bill, "", "", advices, {}, profile_two, nullptr});
        // With advices on, these were swept on their own at every stop: they still are.
        for (size_t i = from; advices && i < rows.size(); ++i)
            rows[i].every_stop = rows[i].name == "card purchase" || rows[i].name == "payment service" ||
                                 rows[i].name == "multiple charge" || rows[i].name == "bill (profile 2)";
    }
    return rows;
}

class SettleSweep : public settlesweep::Sweep, public ::testing::WithParamInterface<size_t> {};

TEST_P(SettleSweep, ApprovalStoppedOrFailingAtAnyFileCallIsKeptWholeOrUndoneOnce) {
    std::vector<Flow> rows = flows();
    ASSERT_LT(GetParam(), rows.size());
    const Flow &flow = rows[GetParam()];
    const unsigned step = settlesweep::stride(kCiStride);
    sweep(flow, 1 + static_cast<unsigned>(GetParam()) % step, step);
}

INSTANTIATE_TEST_SUITE_P(Flows, SettleSweep, ::testing::Range<size_t>(0, flows().size()), [](const auto &info) {
    std::string n = flows()[info.param].name + (flows()[info.param].advices ? "_advices_on" : "_advices_off");
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
