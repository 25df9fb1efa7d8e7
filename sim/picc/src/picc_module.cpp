// Hub module "picc": the contactless reader's field and its cards (see sim/picc.h).
//
// libkorva's reader calls ask "picc op ..." (answers "RC [HEX...]"):
//   op poll                          RC TYPE ATQ
//   op reqb                          RC
//   op antisel A|B ATQ0              RC UID SAK
//   op active                        RC ATS
//   op apdu CID APDU                 RC DATA+SW1SW2
//   op remove R|H|E CID              RC
//   op carrier                       RC
//   op transfer FRAME                RC ANSWER
//   op auth SERIAL BLOCK A|B KEY     RC
//   op block R|W|+|-|> BLOCK DATA TARGET   RC DATA
//   op param get | param set HEX     RC HEX
//   op felica RATE POLARITY          RC
//   op open                          RC (0 unless "picc fault open" scripted a failure)
// Hex words carry no spaces; "-" stands for no bytes.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "card.h"
#include "sim/hub.h"
#include "sim/picc.h"

namespace sim {
namespace {

// Null until init_picc gets the region from the hub. picc_verb refuses every request while it is
// null, so the code behind it uses the pointer unchecked.
PiccShm *g_region = nullptr;
simpicc::Field g_field;
// The 12 bytes that "op param get" returns; "op param set" replaces them all at once, never a
// part.
uint8_t g_param[12] = {0x3F, 0x0C, 0x08, 0x03, 0x01, 0x05, 0x05, 0x04, 0x04, 0x0C, 0x05, 0x00};
// "picc fault open CODE [N]": the next N reader opens (default 1) answer CODE.
long g_openFault = 0, g_openFaults = 0;

// Drops the spaces that hex() puts between bytes so the result stays a single word of the reply:
// 04 00 becomes "0400". No bytes become "-", which keeps the field present.
std::string packed(const std::vector<uint8_t> &v) {
    if (v.empty()) return "-";
    std::string s = simpicc::hex(v), out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

// Reverse of packed(). For "-" it leaves *out as it was, so callers pass an empty vector.
bool unpack(const std::string &w, std::vector<uint8_t> *out) {
    if (w == "-") return true;
    return simpicc::parse_hex(w, out);
}

// True when the whole word is a decimal number from lo to hi. *v is written even on failure, so
// use it only after true.
bool number(const std::string &w, long lo, long hi, long *v) {
    char *end = nullptr;
    *v = std::strtol(w.c_str(), &end, 10);
    // strtol gives 0 for an empty word and stops at the first wrong character, so both need their
    // own test: "" and "12x" are refused. A value too big for long is clamped to its limit and
    // then fails the range test.
    return !w.empty() && !*end && *v >= lo && *v <= hi;
}

// Copies the card count into the shared region. Call it after each change to the field; g_region
// must not be null.
void publish() { g_region->cards.store(static_cast<uint32_t>(g_field.count())); }

// Builds the reply line of a field operation. The operation has already run as the caller's
// argument, so publish() here also counts out a card that left during it. A poll with rc 0, type
// 'A' and data 04 00 gives "0 A 0400"; a timeout elsewhere gives "-2910 -".
Reply answer(const simpicc::Answer &a, bool with_type = false) {
    publish();
    std::string s = std::to_string(a.rc);
    if (with_type) s += std::string(" ") + (a.type ? a.type : '-');
    return Reply::text(s + " " + packed(a.data));
}

// Runs one reader call. w is the whole request, so w[0] is "picc", w[1] "op", w[2] the operation
// and its operands start at w[3]. Each condition tests the name and parses the operands together;
// if either fails, control falls through to the kArg answer at the end.
Reply op(const std::vector<std::string> &w) {
    // A missing word reads as empty, which number() refuses, so short requests need no separate
    // length check.
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    const std::string v = arg(2);
    long a = 0, b = 0;
    std::vector<uint8_t> x, y;
    if (v == "poll") return answer(g_field.poll(), true);
    if (v == "reqb") return answer(g_field.b_request());
    if (v == "antisel" && (arg(3) == "A" || arg(3) == "B") && number(arg(4), 0, 255, &a))
        return answer(g_field.antisel(arg(3)[0], static_cast<uint8_t>(a)));
    if (v == "active") return answer(g_field.activate());
    if (v == "apdu" && number(arg(3), 0, 255, &a) && unpack(arg(4), &x))
        return answer(g_field.apdu(static_cast<int>(a), x));
    // The size test comes first so that [0] is the entire word; which letters are valid is left to
    // the field.
    if (v == "remove" && arg(3).size() == 1 && number(arg(4), 0, 255, &a))
        return answer(g_field.removal(arg(3)[0], static_cast<int>(a)));
    if (v == "carrier") return answer(g_field.reset_carrier());
    if (v == "transfer" && unpack(arg(3), &x)) return answer(g_field.transfer(x));
    if (v == "auth" && unpack(arg(3), &x) && number(arg(4), 0, 255, &a) && arg(5).size() == 1 && unpack(arg(6), &y))
        return answer(g_field.authority(x, static_cast<int>(a), arg(5)[0], y));
    if (v == "block" && arg(3).size() == 1 && number(arg(4), 0, 255, &a) && unpack(arg(5), &x) &&
        number(arg(6), 0, 255, &b))
        return answer(g_field.operate(arg(3)[0], static_cast<int>(a), x, static_cast<int>(b)));
    if (v == "param" && arg(3) == "get") {
        g_field.log.push_back("param get");
        return Reply::text("0 " + packed(std::vector<uint8_t>(g_param, g_param + 12)));
    }
    // Exactly 12 bytes, the size of g_param; the copy would overrun it with more.
    if (v == "param" && arg(3) == "set" && unpack(arg(4), &x) && x.size() == 12) {
        std::copy(x.begin(), x.end(), g_param);
        g_field.log.push_back("param set " + simpicc::hex(x));
        return Reply::text("0 -");
    }
    if (v == "open") {
        // Each failed open uses up one scripted fault: after "fault open -2953 2" two opens answer
        // "-2953 -" and the third "0 -".
        if (g_openFaults > 0) {
            --g_openFaults;
            g_field.log.push_back("open failed " + std::to_string(g_openFault));
            return Reply::text(std::to_string(g_openFault) + " -");
        }
        return Reply::text("0 -");
    }
    if (v == "felica" && number(arg(3), 0, 255, &a) && number(arg(4), 0, 255, &b)) {
        g_field.log.push_back("felica rate " + arg(3) + " polarity " + arg(4));
        return Reply::text("0 -");
    }
    // Reached for an unknown operation or a bad operand, such as CID 256. It is an ordinary answer
    // carrying an RC, in the same form as the other operations, not a hub error.
    return Reply::text(std::to_string(simpicc::kArg) + " -");
}

Reply picc_verb(Hub &h, const Request &r) {
    // Held for the whole request, since g_field, g_param and the fault counters have no lock of
    // their own.
    std::lock_guard<std::recursive_mutex> l(h.lock());
    if (!g_region) return Reply::error("picc: no shared region");
    std::string sub = r.words.size() > 1 ? r.words[1] : "";
    if (sub == "op") return op(r.words);
    if (sub == "put" && r.words.size() == 3) {
        std::ifstream f(r.words[2]);
        if (!f) return Reply::error("picc put: cannot read " + r.words[2]);
        std::stringstream s;
        s << f.rdbuf();
        // Parsed into a local card first, so a script with an error leaves the field unchanged.
        simpicc::Card c;
        std::string err;
        if (!simpicc::parse_card(s.str(), &c, &err)) return Reply::error("picc put: " + err);
        g_field.put(c);
        publish();
        h.record("picc put " + r.words[2]);
        return Reply::text("cards " + std::to_string(g_field.count()) + "\n");
    }
    if (sub == "remove") {
        g_field.remove_all();
        publish();
        h.record("picc remove");
        return Reply::text("cards 0\n");
    }
    if (sub == "fault" && r.words.size() >= 3 && r.words[2] == "off") {
        // Clearing the count is enough: g_openFault is read only while the count is above 0.
        g_openFaults = 0;
        return Reply::text("");
    }
    if (sub == "fault" && (r.words.size() == 4 || r.words.size() == 5) && r.words[2] == "open") {
        long code = 0, n = 1;
        // Both numbers are checked before either global is set, so a refused command keeps the
        // earlier fault. Without N, n stays 1.
        if (!number(r.words[3], -99999, -1, &code) || (r.words.size() == 5 && !number(r.words[4], 1, 1000000, &n)))
            return Reply::error("picc fault: open CODE [N] with CODE below 0 and N from 1 | off");
        g_openFault = code;
        g_openFaults = n;
        h.record("picc fault open " + r.words[3]);
        return Reply::text("");
    }
    if (sub == "dump") return Reply::text(g_field.dump());
    if (sub == "log") {
        // The log keeps growing until this clears it; reading it removes nothing.
        if (r.words.size() > 2 && r.words[2] == "clear") {
            g_field.log.clear();
            return Reply::text("");
        }
        std::string out;
        for (auto &line : g_field.log) out += line + "\n";
        return Reply::text(out);
    }
    return Reply::error("picc: put SCRIPT | remove | dump | log [clear] | fault open CODE [N] | fault off");
}

void init_picc(Hub &h) {
    g_region = static_cast<PiccShm *>(h.region(kPiccRegion, sizeof(PiccShm)));
    // The region may be null. The verb is still registered then and answers with an error, while
    // the status line stays empty.
    if (g_region) publish();
    h.add_verb("picc", "picc put SCRIPT|remove|dump|log [clear] - contactless reader and cards", picc_verb);
    h.add_status([](Hub &) {
        return g_region ? "picc cards " + std::to_string(g_field.count()) + "\n" : std::string();
    });
}

}  // namespace

SIM_HUB_MODULE(picc, init_picc);

}  // namespace sim
