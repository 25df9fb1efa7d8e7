/* Checks and small parsers of card data read as text: phone and wallet tokens, track 2, dates. */
#ifndef HOST_CARDDATA_H
#define HOST_CARDDATA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Tokens are "|"-separated; only the first ten parts are kept. 0 valid; 1 fewer than three parts;
 * 2 part 1 not 6 characters; 3 part 2 neither 16 nor 19; 4 part 3 not 4. */
int IsValidToken2(const char *token);
/* As IsValidToken2; when valid copies part 1 (6 bytes), part 3 (4) and part 2 (the card number)
 * into the outputs in that order, without terminators. */
int ParseNFCToken2(const char *token, char *part1, char *part3, char *part2);
/* 0 valid; 1 fewer than three parts; 2 part 1 not 6 long; 3 part 2 not beginning "1" or "2";
 * 4 part 3 empty. */
int IsValidToken(const char *token);
int ParseNFCToken(const char *token, char *part1, char *part2, char *part3);
/* 0 valid; 1 length not 37; 2 no "=" or "=" within the first 16 characters. */
int IsValidTrack2(const char *track2);
/* Copies the characters before the first "=" (at most maximum); returns their number. */
int extractPan(const char *track2, char *out, int maximum);
/* YYYY/MM/DD into three BCD bytes: last two year digits, month, day. */
void ParseDate(const char *date, unsigned char *year, unsigned char *month, unsigned char *day);
/* Days from the first Solar Hijri date to the second: -1 when a text is shorter than 10
 * characters or not a date of digits with a month 1-12, -5 when the span exceeds maximum, else 0
 * (a second date earlier than the first gives 0). */
int compareDates(const char *first, const char *second, int maximum);

#ifdef __cplusplus
}
#endif

#endif
