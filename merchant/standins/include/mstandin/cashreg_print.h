/* The cash register's print text of the current transaction; goes (with src/cashreg_print.cpp)
 * when the cash-register links land. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* NUL-terminated, empty when the register sent none. */
extern char PrintAdditionalData[10000];

#ifdef __cplusplus
}
#endif
