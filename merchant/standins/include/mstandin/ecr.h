/* The cash-register links' headers (merchant/ecr: every call of the links is real) and the
 * tests' controls of them (standin_ecr). */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

/* SSP1126_Buff, the last message received from the register, is the link's own. */
#include "ecr/ssp1126.h"
/* The protocol-2 serial link (fn_Call_ECR, Send_EOT, fn_Send_Auth_Response, Cancelable, ...). */
#include "ecr/protocol2.h"
/* The register's purchase orders and their data (Barcod_QRFlag, Qr_Barcode_Ravo, ...) (real). */
#include "ecr/ssp1126purchase.h"


/* The retail chain's link (fn_Call_ECR_Gralvenor, GralvenorBuyType, ...) is real. */
#include "ecr/retail.h"

/* ---- test controls ---- */
namespace standin_ecr {
extern std::vector<std::string> calls;     // "name(args) = result" of SSP1126* and the answers
/* Answers of the calls that answer the register, by name, one per call; then the failure each
 * documents. */
extern std::map<std::string, std::deque<int>> answers;
/* Clears calls, the answers and the register's pending receipt code. */
void reset();
}  // namespace standin_ecr

/* The register's reference SSP1126ReferenceData, QrInqueryTrn and the QR orders VE724Purchase,
 * VE724StartPayment and VE724Inquery are real (ecr/ssp1126purchase.h). */
struct IsoMessage;
#include "ecr/ssp1126orders.h" /* the balance, bill, charge and top-up orders (real) */
#include "ecr/ssp1126payservice.h" /* the payment-service orders (real) */

