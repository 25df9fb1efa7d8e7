/* Calendars: Gregorian and Solar Hijri conversions, leap years, Nowruz, and the packed decimal
 * dates and times of the update scheduler.
 *
 * Both directions between the calendars use the 33-year arithmetic calendar, which is exact for
 * every year the terminal can show or accept (1300 to 1500). */
#pragma once

#include <stdint.h>

#include "mcore/language.h"

typedef struct {
    int32_t year;
    int32_t month;
    int32_t day;
} CalendarDate;

/* YYYYMMDD, one decimal digit per nibble (thousands of the year in bits 28-31). */
typedef uint32_t PackedDate;
/* hhmmss, one decimal digit per nibble in bits 0-23. */
typedef uint32_t PackedTime;

int MiladiIsLeap(int year);
/* calendar 0 Solar Hijri, 1 Gregorian; any other calendar gives 0. */
int IsLeapYear(unsigned int year, unsigned char calendar);
/* Gregorian to Solar Hijri (Persian language), or the input unchanged (English). */
CalendarDate MiladiToShamsi(int month, int day, int year);
/* Solar Hijri to Gregorian (Persian language), or the input unchanged (English). */
CalendarDate ShamsiToMiladi(int month, int day, int year);
/* Gregorian packed date to Solar Hijri whatever the language; stored through out and returned. */
PackedDate utlMiladi2Shamsi(PackedDate gregorian, PackedDate *out);
/* 0 on Farvardin 1 to 13 by the terminal clock, else 255. */
int IsNorouz(void);
int GetTxnDate(const char *text);
void utlGetCurrentDateTimeBuffer(char *out);

PackedDate utlSetDate(uint16_t year, uint8_t month, uint8_t day);
PackedTime utlSetTime(uint8_t hour, uint8_t minute, uint8_t second);
uint16_t utlGetYear(PackedDate d);
uint8_t utlGetMonth(PackedDate d);
uint8_t utlGetDay(PackedDate d);
uint8_t utlGetHour(PackedTime t);
uint8_t utlGetMinute(PackedTime t);
uint8_t utlGetSecond(PackedTime t);
void utlDateToStr(PackedDate d, char *out);
void utlTimeToStr(PackedTime t, char *out);
PackedDate utlStrToDate(const char *text);
PackedTime utlStrToTime(const char *text);
/* Adds days, then months, then years; every month has its own length and the day is clamped to
 * the last day of the resulting month. */
PackedDate utlSetNextDate(PackedDate d, int years, int months, int days);
PackedTime utSetNextTime(PackedDate *d, PackedTime *t, int hours, int minutes, int seconds);
/* Whole minutes from the first date-time to the second; 0 when the second is earlier. */
void utGetDiffDateTime(PackedDate d1, PackedTime t1, PackedDate d2, PackedTime t2, uint32_t *out);
