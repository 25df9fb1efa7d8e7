/* Card data and input validation: track 2, Verhoeff check digits, purchase-id lists, versions,
 * typed dates, new passwords and time ranges. */
#pragma once

/* 0 and the PAN (21-byte output) when "=" stands at position 15 to 20 of a longer text, else 255. */
int GetPan_Ecr(const char *track2, char *out);
/* Packs the global track-2 record (length byte, characters) as BCD field 35; returns the bytes
 * written. */
int isoCardNo22Track2Data(unsigned char *out);
/* Unpacks BCD track 2 (len <= 0: the length is the first byte) into a track-2 record (45-byte
 * output); returns the index of the terminating zero. */
int isoTrack2Data2CardNo2(const unsigned char *data, int len, unsigned char *out);
int CheckIsIranianCard(void);
int Verhoeff_CheckSum(const char *digits);
int Verhoeff_Validate(const char *digits);
/* 0 when valid, -1 when not. */
int Validate_PurchaseID(const char *list);
int ValidateVersion(const char *text);
/* 1 when the typed date YYYY?MM?DD exists in the terminal language's calendar, else 0. */
int IsVadidInputDate(const char *text);
int ValidateNewPass(const char *pass, int len);
int IsCurTimeInRange(int day, int hour, int minute, int end_day, int end_hour, int end_minute, int start_day,
                     int start_hour, int start_minute);
int allDigit(const char *text, int len);
