/* Supervisor and reset codes: four-digit codes derived from the terminal ID and the date, never
 * stored. Whoever issues the codes computes the same from the same inputs; the constants and the
 * step-table codes are in the key settings and docs/merchant-keys.md.
 *
 * The step table and the customer identifier come from the provider configuration holder
 * (core/providercfg.h). */
#ifndef MERCHANT_CORE_SUPERVISOR_H
#define MERCHANT_CORE_SUPERVISOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Version and release of the application (step-table operands). */
#define SW_VERSION_MAJOR "1"
#define SW_VERSION_MINOR "0"
#define SW_VERSION_PATCH "4"
#define SW_VERSION_BUGFIX "0"
#define RELEASE_DATE_DAY "13"
#define RELEASE_DATE_MONTH "12"
#define RELEASE_DATE_YEAR "2026"

/* Step operators. */
enum {
    SUP_OP_SUM = 1,
    SUP_OP_ABS_DIFF = 2,
    SUP_OP_PRODUCT = 3,
    SUP_OP_QUOTIENT = 4,  /* a zero divisor leaves the first operand */
    SUP_OP_REMAINDER = 5, /* a zero divisor gives 0 */
    SUP_OP_CONCAT = 6,
};

/* Operand kinds. */
enum {
    SUP_OPR_YEAR = 1,          /* "2024" */
    SUP_OPR_YEAR_REV3 = 2,     /* last three digits reversed: "420" */
    SUP_OPR_MONTH = 3,
    SUP_OPR_MONTH_REV = 4,
    SUP_OPR_DAY = 5,
    SUP_OPR_DAY_REV = 6,
    SUP_OPR_HOUR = 7,
    SUP_OPR_HOUR_REV = 8,
    SUP_OPR_SW_MAJOR = 9,
    SUP_OPR_SW_MINOR = 10,
    SUP_OPR_SW_PATCH = 11,
    SUP_OPR_SW_BUGFIX = 12,
    SUP_OPR_REL_DAY = 13,
    SUP_OPR_REL_DAY_REV = 14,
    SUP_OPR_REL_MONTH = 15,
    SUP_OPR_REL_MONTH_REV = 16,
    SUP_OPR_REL_YEAR = 17,
    SUP_OPR_REL_YEAR_REV = 18,
    SUP_OPR_TID_SLICE = 19,    /* text "start,length" */
    SUP_OPR_EARLIER = 20,      /* text: an earlier step's number, from 1 */
};

/* The output holds four digits and a NUL. 1 when a code was written, 0 when not. */
int Get_Supervisor_Pin(char *out);
int Get_Supervisor_Pin_config(const char *terminalId, char *out);
int Get_Supervisor_Pin_OperandValue(int kind, const char *text, char *out);
void Get_Supervisor_Pin_New(char *out);
void Get_Reset_Pin(char *out);

/* Test builds only (library merchant_core_testcodes): the derivations for a given date-time text
 * in the NowTime form and terminal ID. */
void Get_Supervisor_Pin_Test(char *out, const char *now, const char *terminalId);
void Get_Reset_Pin_Test(char *out, const char *now, const char *terminalId);

/* Shared by the built-in derivations (internal). */
void Supervisor_Derive(char *out, const char *now, const char *terminalId, int kind);

#ifdef __cplusplus
}
#endif

#endif
