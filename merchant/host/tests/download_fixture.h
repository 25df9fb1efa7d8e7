// The terminal as the switch knows it, for the configuration-download tests: every step granted
// (charge, top-up, payment services, purchase ids, accounts, QR), two charge groups, two top-up
// groups, three payment groups.
#pragma once

#include <string>

namespace dlfix {

// Builds the JSON object that tests place under the "terminal" key of the switch peer's script,
// joining fixed text with the two arguments. Its sections are tied by id: each charge, top-up or
// payment group has its services under the same number as a string key, so a new group needs both
// entries. The download tests compare file sizes and contents that follow from these records, and
// one test replaces the serial and part entries by their exact spelling, so edits here must be
// matched there.
inline std::string terminal(int profile = 1, const std::string &extra_auth = "") {
    // The profile goes in as a bare number, unchecked: 2 gives {"profile":2,"serial":... in the
    // text. The extra_auth text lands just before the brace that closes "auth", so it must be
    // empty or begin with a comma, as in ,"key":"value".
    return R"({"profile":)" + std::to_string(profile) + R"(,"serial":"SN12345","part":"PN-7",
  "auth":{"merchant_name":"Shop One","merchant_tel":"02112345678","account":"0101-22",
          "support_tel":"1550","postal_code":"1234567890","acquirer_id":"581672041",
          "stamp":"STAMP-0000000000002",
          "permissions":"111111111111111111111111111111111111111111111",
          "tax":"TAX01","acquirer2":"","merchant_key":"KEY-63","label_mode":"1",
          "labels":["SubFa","WdFa","Subsidy","Withdraw"],"option_a":248,"option_b":3)" + extra_auth + R"(},
  "charge_groups":[{"id":1,"name":"Op One","title":"Charge One"},{"id":2,"name":"Op Two","title":"Charge Two"}],
  "charge_services":{"1":[{"key":5,"title":"10000 card","amount":"10000","kind":1}],
                     "2":[{"key":6,"title":"20000 card","amount":"20000","kind":1}]},
  "topup_groups":[{"id":1,"operator":1,"fa":"TopFa1","en":"TopEn1"},{"id":2,"operator":2,"fa":"TopFa2","en":"TopEn2"}],
  "topup_services":{"1":[{"id":1,"title1":"T1","title2":"U1","amount":"5000"},{"id":2,"title1":"T2","title2":"U2","amount":"6000"}],
                    "2":[{"id":3,"title1":"T3","title2":"U3","amount":"7000"}]},
  "pay_groups":[{"id":1,"name":"Bills","name2":"Bill payments"},{"id":2,"name":"Gifts","name2":"Gift cards"},
                {"id":3,"name":"Other","name2":"Other services"}],
  "pay_services":{
    "1":{"services":[{"id":"101","title":"Water","type":13,"group":1,"menu":1,
          "params":[{"id":1,"name":"bill","title":"Bill id","kind":3,"marker":"x,400000"}]}]},
    "2":{"split":true,"services":[{"id":"201","title":"Gift","type":1,"amount":"50000","group":2,"menu":0,
          "params":[{"id":2,"name":"card","title":"Card","kind":2,
                     "items":[{"code":1,"text":"I1"},{"code":2,"text":"I2"},{"code":3,"text":"I3"}]}]}]},
    "3":{"services":[{"id":"301","title":"Tax","type":14,"group":3,"menu":0}]}},
  "buy_types":[{"segment":"1234","kind":"1","title":"Fuel","code":"12","prefix":"Plate"}],
  "tms":{"text20":"tms host","user":"tmsuser","password":"tmspass"},
  "purchase_ids":[{"id":"312345678901234567890123456789","amount":"","t1":"Rent","t2":"Rent"}],
  "accounts":[{"iban":"IR000000000000000000000001","state":"1","fa":"AccFa","en":"AccEn","number":"12.34.5"}],
  "wallets":"WalletA;QRB;1;2;3;4;5;6;7;19&",
  "goods":"6260000000011&Milk&0&1#"})";
}

}  // namespace dlfix
