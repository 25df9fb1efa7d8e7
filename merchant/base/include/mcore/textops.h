/* Text operations on zero-terminated single-byte texts (ASCII and Windows-1256): splitting,
 * padding, trimming, character classes, big-endian integers, and the digit-order correction that
 * prepares mixed Persian and Latin texts for right-to-left output. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#define SPLIT_ITEM_TEXT 300

/* One item of a split text. */
typedef struct {
    char text[SPLIT_ITEM_TEXT];
    int32_t len;
} SplitItem;

/* Splits text at sep into at most capacity items (the caller zero-fills them). Parts longer than
 * 300 characters are cut to 300; parts beyond the capacity are not stored. Returns the number of
 * items stored, or -1 for an empty text. */
int Str_Split(SplitItem *items, int capacity, const char *text, char sep);
/* The three-argument form for arrays: the capacity is the array's size. */
template <size_t N>
inline int Str_Split(SplitItem (&items)[N], const char *text, char sep) {
    return Str_Split(items, static_cast<int>(N), text, sep);
}

/* The same for the C++ code that reads the host's lists: the pieces between the separators, empty
 * ones included, at most `most` of them (what follows the last one kept is dropped), each whole. */
namespace textops {
std::vector<std::string> split(std::string_view text, char sep, size_t most = SIZE_MAX);
/* A digit text without its leading zeros ("" when it is all zeros). */
std::string without_leading_zeros(std::string_view digits);
}  // namespace textops

int mSubString(const char *text, int start, int count, char *out);
int IndexOf(const char *text, int start, char c);

void PadLeft(const char *text, char *out, char fill, int width);
void PadRight(const char *text, int width, char fill, char *out);
void RemovePadLeft(const char *text, char *out, char c);
void commonFn_RemovePad(char *text, char c);
/* Removes trailing, then leading spaces. At most the first 1,000 bytes of the source count. */
void Trim(const char *src, char *out, int src_len);
char *VqReplace(char *text, char a, char b);
char *Replace_Dot(char *text);
void VqRemoveChar(char *text, char c);
void commonFn_ToUpper(const char *text, char *out);
char *scat(char *a, const char *b);
/* A 24-character line (no terminator): label at the left, value ending at column 24. */
void FormatLbValDataScreen(const char *label, const char *value, char *out);
int addZeroBeforeIP(const char *ip, char *out);

void reverseStr(char *text);
char *swap(char *buf, int i, int j);
void reverse_string(char *buf, int len);
void reverse_words(char *text);

int isSpecialChar(unsigned char c);
int isSpecialChar_2(unsigned char c);
int isEnglishStr(const char *text);
int HasEnglishStr(const char *text);
/* 1 when the text holds a character below 32 or above 126 (so, despite the name, a text that is
 * not plain printable ASCII). */
int IsLatin(const char *text);

void long_to_char(uint32_t value, int n, unsigned char *out);
uint32_t char_to_long(const unsigned char *bytes, int n, uint32_t *result);
void Byte2Str(const unsigned char *bytes, char *out, int count);

void correctNumbers(char *text);
void correctNumbersAndEnglishLetter(char *text);
void correctNumbersAndEnglishLetter_New(char *text);

void PersiaInit(void);
int CharType(unsigned char c);
int PCharType(unsigned char c);
