// Every flow that keeps an approval through the settlement, stopped after each mutating file call
// in turn and failing its writes from each call on, advices on and off by the acquirer id where
// the flow allows both: one table of flows over one sweep (settlesweep.h). The CI run takes every
// 7th call (kCiStride), each row starting at another one, and every stop of the rows marked
// every_stop; SETTLE_SWEEP_EVERY=1 takes every call of every row.
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
constexpr unsigned kCiStride = 7;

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
        rows.push_back({"multi-step payment", "PAYDRV", {"dyndrv", "--type30", "run", kTrack, "CUST01", "125000", "1234"},
                        kDynRules, "", advices, {}, nullptr, nullptr});
        rows.push_back({"online charge", "CHGDRV", {"chgdrv", "sale", kTrack, "1234"}, "", "", advices, charge_files,
                        nullptr, nullptr});
        if (advices) {
            rows.push_back({"multiple charge", "CHGDRV", {"chgdrv", "multi", kTrack, "2", "1234"}, "", "", advices,
                            charge_files, nullptr, pins_of_sale, 2});
            // The QR purchase on the QR payment host (the switch peer), scan mode.
            rows.push_back({"QR purchase", "PURDRV", {"purdrv", "qr", "2", "0", "3", "000000001500", "upi://pay?id=1"}, "",
                            R"({"qr":{}})", advices, {"F28.DAT"}, nullptr, nullptr});
        }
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
