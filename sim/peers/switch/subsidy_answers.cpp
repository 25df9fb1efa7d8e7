// The switch's answers to the coupon (goods-basket) purchase, from the script's settings:
//
//   "coupons": {"PAN": {"39": "00", "4": "000000123456", "6": "100000", "48": "RID=..."}}
//       the coupon inquiry's answer (0110, "280000") by the request's field 2: its response code,
//       the amount of a market-regulation basket (field 4, only when given), the coupon amount
//       (field 6) and the coupon text (field 48). A card without an entry gets the defaults below.
//       With "39": "25" field 48 carries the goods list of "coupon_goods" (the refresh).
//   "coupon_goods": "barcode&name&unit&category#..."   the goods list of a "25" answer
//
// The purchase (0210, "280000") echoes the request with fields 5 and 6 (the request's amount and
// the card's coupon amount) and a new retrieval reference and approval number. The script's rules
// still override any field of these answers.
#include <cjson/cJSON.h>

#include <string>

#include "answers.h"

namespace switchpeer {
namespace {

const char kDefaultCoupon[] = "100000";
const char kDefaultText[] = "RID=12@Ref1=ab@Items=Milk&5000&x#Rice&95000&x#@";
const char kDefaultGoods[] = "6260000000011&Milk&0&1#6260000000028&Rice&1&1#6260000000035&Oil&0&2#";

const cJSON *setting(Peer &peer, const char *key) { return peer.script ? cJSON_GetObjectItem(peer.script, key) : nullptr; }

// The card's value of the setting, else the default.
std::string coupon_value(Peer &peer, const IsoMessage &req, const char *key, const char *fallback) {
    const cJSON *coupons = setting(peer, "coupons");
    const cJSON *card = coupons ? cJSON_GetObjectItem(coupons, field(req, 2).c_str()) : nullptr;
    const cJSON *v = card ? cJSON_GetObjectItem(card, key) : nullptr;
    return v && cJSON_IsString(v) ? v->valuestring : fallback ? fallback : "";
}

void inquiry(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    const std::string code = coupon_value(peer, req, "39", "00");
    set(ans, 39, code);
    if (code == "25") {
        const cJSON *goods = setting(peer, "coupon_goods");
        set(ans, 48, goods && cJSON_IsString(goods) ? goods->valuestring : kDefaultGoods);
        return;
    }
    const std::string amount = coupon_value(peer, req, "4", nullptr);
    if (!amount.empty()) set(ans, 4, amount);
    set(ans, 6, coupon_value(peer, req, "6", kDefaultCoupon));
    set(ans, 48, coupon_value(peer, req, "48", kDefaultText));
}

void purchase(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    set(ans, 5, field(req, 4));
    set(ans, 6, coupon_value(peer, req, "6", kDefaultCoupon));
}

AnswerRegistration r0100("0100", "280000", inquiry);
AnswerRegistration r0200("0200", "280000", purchase);

}  // namespace
}  // namespace switchpeer
