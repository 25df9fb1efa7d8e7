/* Date and time texts of screens, receipts, reports and messages.
 *
 * BCD date-time: six bytes YY MM DD hh mm ss (year minus 2000). Dates shown as YYYY/MM/DD go
 * through MiladiToShamsi, so they are Solar Hijri on a Persian terminal and Gregorian on an
 * English one; NowTime, DateTime_NoFormatEn and Time2Str are always Gregorian. */
#pragma once

#include <stdint.h>

void NowTime(char *out);                                           /* 20 bytes */
void FormatTime(char *out, const unsigned char *bcd);              /* 20 bytes */
void FormatTime_Print(char *out, const unsigned char *bcd);        /* 22 bytes */
void FormatTime_PrintCompact(char *out, const unsigned char *bcd); /* 15 bytes */
void FormatTime_OnlyTime(char *out);                               /* 13 bytes: the date only */
void FormatTime_GetCurrentTime(char *out);                         /* 6 bytes */
void FormatTime_GetSepecificTime(char *out, int hours_back);       /* 6 bytes */
void GetTimeFromTrTime(char *out, const unsigned char *bcd);       /* 5 characters, no terminator */
void DateTime_NoFormat(char *out);                                 /* 12 characters, no terminator */
void DateTime_NoFormatEn(char *out);                               /* 14 characters, no terminator */
void FormatTime_ToHex(unsigned char *out);                         /* 6 numeric bytes */
/* DD/MM/YYYY to YYYY/MM/DD in place, and back; other lengths than 10 are left unchanged. */
void FormatTime_rtl(char *text, int len);
void FormatTime_ltr(char *text, int len);
/* year, month, day, hour, minute, second as "%04d-%02d-%02d %02d:%02d:%02d"; returns 0. */
int Time2Str(const int32_t *tm, char *out);
