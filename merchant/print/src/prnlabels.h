// Texts the receipts share, in both languages (Windows-1256).
#pragma once

#include "prnint.h"

namespace prn::labels {

/* "رسيد مشتري" */
inline constexpr Label kCustomerCopy{"\xd1\xd3\xed\xcf\x20\xe3\xd4\xca\xd1\xed",
                                     "Customer Receipt"};
/* "تاريخ:" */
inline constexpr Label kDate{"\xca\xc7\xd1\xed\xce\x3a", "Date:"};
/* "مبلغ:" */
inline constexpr Label kAmount{"\xe3\xc8\xe1\xdb\x3a", "Amount:"};
/* "پرداختي:" */
inline constexpr Label kPaid{"\x81\xd1\xcf\xc7\xce\xca\xed\x3a", "Affective Amount:"};
/* "چاپ مجدد" */
inline constexpr Label kPrintAgain{"\x8d\xc7\x81\x20\xe3\xcc\xcf\xcf", "Print Again"};
/* "پرداخت چندمنظوره" */
inline constexpr Label kPaymentSegment{
    "\x81\xd1\xcf\xc7\xce\xca\x20\x8d\xe4\xcf\xe3\xe4\xd9\xe6\xd1\xe5", "Payment Segment"};
/* "سرويس پرداخت" */
inline constexpr Label kPaymentService{"\xd3\xd1\xe6\xed\xd3\x20\x81\xd1\xcf\xc7\xce\xca",
                                       "Payment Service"};
/* "*تاييددريافت نشد.به صندوق مراجعه کنيد*" */
inline constexpr Label kNoConfirmation{
    "\x2a\xca\xc7\xed\xed\xcf\xcf\xd1\xed\xc7\xdd\xca\x20\xe4\xd4\xcf\x2e\xc8\xe5\x20\xd5"
    "\xe4\xcf\xe6\xde\x20\xe3\xd1\xc7\xcc\xda\xe5\x20\x98\xe4\xed\xcf\x2a",
    "*No Confirmation.Refer to Admin*"};
/* "رسيد پذيرنده" */
inline constexpr Label kMerchantCopy{"\xd1\xd3\xed\xcf\x20\x81\xd0\xed\xd1\xe4\xcf\xe5",
                                     "Merchant Receipt"};
/* "پيام:" */
inline constexpr Label kMessage{"\x81\xed\xc7\xe3\x3a", "Message:"};
/* "تسويه:" */
inline constexpr Label kSettlement{"\xca\xd3\xe6\xed\xe5\x3a", "Settlement:"};
/* "کد پيگيري کالابرگ:" */
inline constexpr Label kOrderId{
    "\x98\xcf\x20\x81\xed\x90\xed\xd1\xed\x20\x98\xc7\xe1\xc7\xc8\xd1\x90\x3a",
    "Subside Order ID:"};
/* "ارز:" */
inline constexpr Label kCurrency{"\xc7\xd1\xd2\x3a", "Currency:"};
/* "مانده بدهي:" */
inline constexpr Label kDebt{"\xe3\xc7\xe4\xcf\xe5\x20\xc8\xcf\xe5\xed\x3a", "Debt:"};
/* "مبلغ تخفيف:" */
inline constexpr Label kDiscount{"\xe3\xc8\xe1\xdb\x20\xca\xce\xdd\xed\xdd\x3a", "Discount Amt:"};
/* "کسرازاعتبارسايه(کمک معيشتي) :" */
inline constexpr Label kSubsidy{
    "\x98\xd3\xd1\xc7\xd2\xc7\xda\xca\xc8\xc7\xd1\xd3\xc7\xed\xe5\x28\x98\xe3\x98\x20\xe3\xda"
    "\xed\xd4\xca\xed\x29\x20\x3a",
    "Subsidies :"};
/* "برداشت ازحساب:" */
inline constexpr Label kWithdrawal{"\xc8\xd1\xcf\xc7\xd4\xca\x20\xc7\xd2\xcd\xd3\xc7\xc8\x3a",
                                   "Withdrawal:"};

}  // namespace prn::labels
