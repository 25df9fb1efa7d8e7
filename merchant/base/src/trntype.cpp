// The current transaction's entry codes (see mcore/trntype.h).
#include "mcore/trntype.h"

TransactionType vq_TransactionType;
