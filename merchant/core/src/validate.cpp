// Card data and input validation.
#include "mcore/validate.h"

#include <string.h>

#include "mcore/calendar.h"
#include "mcore/conv.h"
#include "mcore/textops.h"
#include "mcore/appstate.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mdevice/vqtime.h"
#include "mui/cardtrack.h"

// Converts card data between text and packed digits, computes and verifies check digits, and tests
// typed values before use. The two packing functions mirror each other and work on records whose
// first byte is a length. Both check-digit functions share one table walk and differ in its
// starting position. Return conventions vary: some tests answer 1 for valid input, while others
// answer 0 and use 255, 1 or -1 for refusal, so look at each before relying on it.
int GetPan_Ecr(const char *track2, char *out) {
    size_t len = strlen(track2);
    const char *eq = strchr(track2, '=');
    // The separator must sit at index 15 to 20, so out needs up to 21 bytes with the terminator.
    if (len <= 15 || !eq || eq - track2 < 15 || eq - track2 > 20) return 255;
    size_t n = static_cast<size_t>(eq - track2);
    memcpy(out, track2, n);
    out[n] = 0;
    return 0;
}

int isoCardNo22Track2Data(unsigned char *out) {
    const unsigned char *rec = reinterpret_cast<const unsigned char *>(Track2);
    int n = rec[0] > 37 ? 37 : rec[0];
    // The length is stored as two packed digits: 37 becomes 0x37.
    out[0] = static_cast<unsigned char>(((n / 10) << 4) | (n % 10));
    int count = 0;  // packing stops early at a zero character
    while (count < n && rec[1 + count]) ++count;
    int o = 1;
    for (int i = 0; i < count; i += 2) {
        // Masking turns a digit character into its value and '=' (0x3D) into D.
        unsigned char hi = rec[1 + i] & 0x0F;
        // An odd count fills the last half byte with F.
        unsigned char lo = i + 1 < count ? rec[2 + i] & 0x0F : 0x0F;
        out[o++] = static_cast<unsigned char>((hi << 4) | lo);
    }
    if (n <= 20) {
        // A card number typed by hand: the number, two separators and four digits.
        const unsigned char *exp = rec + 1 + n + 2;
        out[o++] = 0xDD;
        out[o++] = static_cast<unsigned char>(((exp[0] & 0x0F) << 4) | (exp[1] & 0x0F));
        out[o++] = static_cast<unsigned char>(((exp[2] & 0x0F) << 4) | (exp[3] & 0x0F));
    }
    return o;
}

int isoTrack2Data2CardNo2(const unsigned char *data, int len, unsigned char *out) {
    // Without a given length, the first byte supplies it as packed digits and the data starts one
    // byte later.
    if (len <= 0) {
        len = Bcd_To_Hex(data[0]);
        ++data;
    }
    if (len > 37) len = 37;
    int bytes = (len + 1) / 2;
    // An odd length is rounded up: 37 gives 19 bytes and 38 characters, and an F in the last half
    // byte becomes '?'.
    int chars = 2 * bytes;
    out[0] = static_cast<unsigned char>(chars);
    int o = 1;
    for (int i = 0; i < bytes; ++i) {
        out[o++] = static_cast<unsigned char>((data[i] >> 4) + '0');
        out[o++] = static_cast<unsigned char>((data[i] & 0x0F) + '0');
    }
    if (chars <= 20) {
        out[o++] = '=';
        out[o++] = '=';
        // Starts at 1 to skip the packed separator byte, for which two '=' were just written.
        for (int i = 1; i <= 2; ++i) {
            out[o++] = static_cast<unsigned char>((data[bytes + i] >> 4) + '0');
            out[o++] = static_cast<unsigned char>((data[bytes + i] & 0x0F) + '0');
        }
    }
    out[o] = 0;
    return o;
}

int CheckIsIranianCard(void) { return Track2[6] == '6' && Track2[7] == '5' ? 1 : 0; }

namespace {
// Combination table of the Verhoeff scheme. Order matters: kD[1][5] is 6 but kD[5][1] is 9.
const unsigned char kD[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
// The row depends on the digit's position from the right and repeats after eight positions.
const unsigned char kP[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
// Gives the digit that brings a running value back to 0: kD[1][4] is 0, so kInv[1] is 4.
const unsigned char kInv[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

unsigned verhoeff_run(const char *digits, int shift) {
    unsigned c = 0;
    int len = static_cast<int>(strlen(digits));
    for (int i = 0; i < len; ++i) {
        // A character that is not a digit counts modulo 10 rather than reading past the tables.
        unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(digits[len - 1 - i]) - '0') % 10;
        c = kD[c][kP[(i + shift) % 8][digit]];
    }
    return c;
}
}  // namespace

// Shift 1 leaves the rightmost position free for the check digit. "236" runs through 3, 1 and 2,
// and kInv[2] gives 3, so "2363" validates.
int Verhoeff_CheckSum(const char *digits) { return kInv[verhoeff_run(digits, 1)]; }

int Verhoeff_Validate(const char *digits) { return verhoeff_run(digits, 0) == 0 ? 1 : 0; }

int Validate_PurchaseID(const char *list) {
    if (!list || !*list) return 0;
    enum { kMaxItems = 30 };
    static_assert(kMaxItems > 0);
    SplitItem items[kMaxItems] = {};
    int n = Str_Split(items, list, ';');
    int parts = 1;
    for (const char *p = list; *p; ++p) parts += *p == ';';
    if (parts > kMaxItems) return -1;  // a longer list cannot be checked whole
    // The last piece counted by Str_Split is left out of the check.
    for (int i = 0; i < n - 1; ++i) {
        char item[SPLIT_ITEM_TEXT + 1];
        memcpy(item, items[i].text, static_cast<size_t>(items[i].len));
        item[items[i].len] = 0;
        SplitItem fields[4] = {};
        // Needs exactly three fields, the first two filled; the third one's length is not tested.
        if (Str_Split(fields, item, ':') != 3 || fields[0].len == 0 || fields[1].len == 0) return -1;
    }
    return 0;
}

int ValidateVersion(const char *t) {
    // Looks at three characters, so "2.3.1" passes as well as "2.3".
    return t[0] >= '0' && t[0] <= '9' && t[1] == '.' && t[2] >= '0' && t[2] <= '9' ? 0 : 255;
}

int IsVadidInputDate(const char *text) {
    // The characters at index 4 and 7 are not examined, so the separator is free.
    if (strlen(text) < 10) return 0;
    int year = asc_to_int(text, 4);
    int month = asc_to_int(text + 5, 2);
    int day = asc_to_int(text + 8, 2);
    bool persian = _TerminalLanguage == 0;
    if (persian ? (year < 1300 || year > 1450) : (year < 1950 || year > 2050)) return 0;
    if (month < 1 || month > 12) return 0;
    static const int kSolar[12] = {31, 31, 31, 31, 31, 31, 30, 30, 30, 30, 30, 29};
    static const int kGreg[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int len = persian ? kSolar[month - 1] : kGreg[month - 1];
    // A leap year lengthens the last Persian month or February: 2024-02-29 is accepted.
    if (month == (persian ? 12 : 2) && IsLeapYear(static_cast<unsigned>(year), persian ? 0 : 1)) ++len;
    return day >= 1 && day <= len ? 1 : 0;
}

int ValidateNewPass(const char *pass, int len) {
    // Here 1 means refused and 0 accepted.
    if (len != 4 || strlen(pass) < 4) return 1;
    if (pass[0] >= '0' && pass[0] <= '9' && pass[1] == pass[0] && pass[2] == pass[0] && pass[3] == pass[0]) return 1;
    if (memcmp(pass, "1234", 4) == 0 || memcmp(pass, "9876", 4) == 0) return 1;
    return 0;
}

int IsCurTimeInRange(int D, int H, int M, int De, int He, int Me, int Ds, int Hs, int Ms) {
    bool in = false;
    // Both ends are inclusive. From day 3 at 22:30 to day 5 at 06:00, all of day 4 is inside, and
    // so is day 5 at 06:00 but not at 06:01.
    if (Ds < D && D < De) in = true;
    else if (D == Ds && D != De) in = (H == Hs && M >= Ms) || H > Hs;
    else if (D == De && D != Ds) in = (H == He && M <= Me) || H < He;
    else if (D == Ds && D == De && He >= Hs)
        in = (H == Hs && H == He && Ms <= M && M <= Me) || (H == Hs && H != He && M >= Ms) ||
             (H == He && H != Hs && M <= Me) || (Hs < H && H < He);
    return in ? 0 : 255;
}

int allDigit(const char *text, int len) {
    // Empty text is refused whatever len says.
    if (!text || !*text) return 0;
    for (int i = 0; i < len; ++i)
        if (text[i] < '0' || text[i] > '9') return 0;
    return 1;
}
