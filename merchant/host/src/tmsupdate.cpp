// The remote update's next-try arithmetic and the result texts of the management library.
#include "mhost/tmsupdate.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "mcore/calendar.h"
#include "mdevice/vqtime.h"
#include "hosttext.h"

// Converts digit text and packed dates to numbers, plans the next update try, and turns result
// codes into display text. The plan spreads the tries still left over the time remaining until
// sTmsData.windowEnd and stores date and time in sTmsData. Cancelling works through the same
// counter: it raises attempts past the limit, so the planner finds no try left. The text lookups
// share one template that scans a table of code ranges and falls back to a general message.
extern "C" double asc_to_double(const char *text, int length) {
    double v = 0;
    for (int i = 0; text && i < length && text[i]; ++i) v = v * 10 + (text[i] & 0x0F);
    return v;
}

// Each byte adds two decimal digits, most significant first, so 0x24 0x05 becomes 2405. With the
// year in the first byte, a later moment gives a larger number, and twelve digits still fit a
// double exactly. A null pointer gives 0.
extern "C" double DateTimeToDouble(const unsigned char bcd[6]) {
    double v = 0;
    for (int i = 0; bcd && i < 6; ++i) v = v * 100 + (bcd[i] >> 4) * 10 + (bcd[i] & 0x0F);
    return v;
}

namespace {

// The mask drops the ASCII part, so '3','7' gives 37. Characters are not checked for being digits.
int two(const char *p) { return (p[0] & 0x0F) * 10 + (p[1] & 0x0F); }
int bcd2(unsigned char b) { return (b >> 4) * 10 + (b & 0x0F); }

}  // namespace

// Returns 1 when a try was planned inside the window, and 0 when no try is left or the window is
// about to end.
extern "C" int fnTMS_CalNextUpdateTime(void) {
    // Tries left: a limit of 5 with 2 attempts made gives 3. At zero or below the function leaves
    // the stored date and time as they were.
    const int m = _PosAuth.bytes[273] - sTmsData.attempts;
    if (m <= 0) return 0;
    unsigned char now[6] = {0};
    VqGetTime(now);
    PackedDate today = utlSetDate(static_cast<uint16_t>(2000 + bcd2(now[0])), static_cast<uint8_t>(bcd2(now[1])),
                                  static_cast<uint8_t>(bcd2(now[2])));
    PackedTime clock = utlSetTime(static_cast<uint8_t>(bcd2(now[3])), static_cast<uint8_t>(bcd2(now[4])),
                                  static_cast<uint8_t>(bcd2(now[5])));
    const char *end = sTmsData.windowEnd;  // YYMMDD then hhmm
    PackedDate end_date = utlSetDate(static_cast<uint16_t>(2000 + two(end)), static_cast<uint8_t>(two(end + 2)),
                                     static_cast<uint8_t>(two(end + 4)));
    PackedTime end_time = utlSetTime(static_cast<uint8_t>(two(end + 6)), static_cast<uint8_t>(two(end + 8)), 0);
    uint32_t d = 0;
    utGetDiffDateTime(today, clock, end_date, end_time, &d);
    // An equal share of the remaining time per try: d = 120 with 4 tries left gives s = 30.
    int s = static_cast<int>(d) / m;
    // The last try is not put at the very end: d = 50 gives 40, ten before the end, while d = 12
    // gives the midpoint 6.
    if (m == 1) s = d > 20 ? static_cast<int>(d) - 10 : static_cast<int>(d) / 2;
    int result = 1;
    // A share below 2 is raised to 2 while at least 5 remain (d = 9, m = 5). With less, the try is
    // put past the window's end and 0 is returned: d = 3, m = 2 gives s = 13.
    if (s < 2) {
        if (d < 5) {
            s = static_cast<int>(d) + 10;
            result = 0;
        } else {
            s = 2;
        }
    }
    PackedDate nd = today;
    PackedTime nt = clock;
    // nd goes in by pointer so that a step over midnight can move the date; both values are
    // therefore formatted only after this call.
    nt = utSetNextTime(&nd, &nt, 0, s, 0);
    char date[16], time[16];
    snprintf(date, sizeof date, "%04u%02u%02u", utlGetYear(nd), utlGetMonth(nd), utlGetDay(nd));
    snprintf(time, sizeof time, "%02u%02u%02u", utlGetHour(nt), utlGetMinute(nt), utlGetSecond(nt));
    // The century is skipped, "20240517" being stored as "240517", and the seconds of the time are
    // dropped. Neither copy writes a NUL.
    memcpy(sTmsData.nextDate, date + 2, 6);
    memcpy(sTmsData.nextTime, time, 4);
    fileMng_UpdateTmsData(&sTmsData);
    return result;
}

extern "C" void fnTMS_FullyCancelUpdate(void) {
    // With a limit of 3 this stores 4, so fnTMS_CalNextUpdateTime computes -1 and returns 0.
    sTmsData.attempts = static_cast<uint8_t>(_PosAuth.bytes[273] + 1);
    fileMng_UpdateTmsData(&sTmsData);
}

namespace {

struct Text {
    int from, to;  // inclusive range of codes
    const char *en, *fa;
};

// Rows are grouped by text, not sorted, so lookup is a linear scan. For negative ranges from is
// the one further from zero, as in -998 to -996. Codes in a gap, such as -1003, get the general
// text.
const Text kNegative[] = {
    {-1017, -1017, "Invalid COMM Parameter", "خطاي پارامتر ارتباطي"},
    {-1014, -1014, "Invalid COMM Parameter", "خطاي پارامتر ارتباطي"},
    {-1015, -1015, "User Canceled", "لغو توسط کاربر"},
    {-948, -948, "User Canceled", "لغو توسط کاربر"},
    {-1008, -1008, "TCP Error", "خطاي TCP"},
    {-1006, -1005, "TCP Error", "خطاي TCP"},
    {-1002, -1001, "TCP Error", "خطاي TCP"},
    {-1007, -1007, "Set Remote IP Error", "خطاي IP مقصد"},
    {-1004, -1004, "DHCP Error", "خطاي DHCP"},
    {-998, -996, "GPRS Error", "خطاي ارتباط GPRS"},
    {-993, -992, "GPRS Error", "خطاي ارتباط GPRS"},
    {-990, -990, "GPRS Error", "خطاي ارتباط GPRS"},
    {-991, -991, "No SIM", "عدم وجود سيم"},
    {-989, -989, "Not Enough File Space", "نبودفضاي کافي فايل"},
    {-983, -983, "Get TASK Error", "خطاي دريافت وظيفه"},
    {-982, -982, "Init COMM Error", "خطا در برقراري ارتباط"},
    {-981, -981, "Decompressed Data Error", "خطاي باز کردن فايل فشرده"},
    {-979, -979, "TID Format Error", "خطاي فرمت شماره ترمينال"},
    {-971, -968, "PPP FAILED", "خطاي PPP"},
    {-960, -960, "Terminal Auth Failed", "خطاي شناسايي ترمينال"},
    {-958, -955, "File Operation Error", "خطاي عمليات فايل"},
    {-953, -953, "File Operation Error", "خطاي عمليات فايل"},
    {-954, -954, "No Task List", "فاقد ليست وظيفه"},
    {-952, -952, "Communication Failed", "خطاي ارتباط"},
    {-947, -947, "Modem Comms Failed", "خطاي ارتباطي مودم"},
    {-944, -943, "Modem Comms Failed", "خطاي ارتباطي مودم"},
    {-946, -946, "Line Busy", "خط مشغول است"},
    {-945, -945, "Line is not Connected", "خط تلفن وصل نيست"},
    {-914, -914, "Communication Timeout", "پايان زمان اتصال"},
    {-901, -901, "Connection Error", "خطا در برقراري ارتباط"},
    {-3, -3, "File Signature Error", "خطاي signature فايل"},
};

const Text kPositive[] = {
    {5, 5, "Communication Timeout", "پايان زمان اتصال"},
    {16, 16, "Verification Error", "خطاي اعتبارسنجي"},
    {29, 29, "Large File Size", "خطاي سايز فايل"},
    {30, 30, "App Not Exist", "اپليکيشن وجود ندارد"},
    {1001, 1002, "Modem Comms Failed", "خطاي ارتباطي مودم"},
    {1005, 1005, "Modem Comms Failed", "خطاي ارتباطي مودم"},
    {1007, 1008, "Modem Comms Failed", "خطاي ارتباطي مودم"},
    {1003, 1003, "Disconnected", "ارتباط قطع شد"},
    {1004, 1004, "Line Busy", "خط مشغول است"},
    {1006, 1006, "User Canceled", "لغو توسط کاربر"},
    {1010, 1010, "Communication Failed", "خطاي ارتباط"},
    {1012, 1012, "No Download Task", "عدم وجود وظيفه دانلود"},
    {1013, 1016, "File Operation Error", "خطاي عمليات فايل"},
    {1018, 1018, "PPP FAILED", "خطاي PPP"},
    {1026, 1029, "PPP FAILED", "خطاي PPP"},
    {1033, 1033, "Terminal ID not Match", "خطاي شماره پايانه"},
    {1050, 1050, "Not Enough File Space", "نبودفضاي کافي فايل"},
    {1080, 1088, "GPRS Error", "خطاي ارتباط GPRS"},
    {1091, 1099, "Ethernet Error", "خطاي ارتباط شبکه"},
    {1201, 1201, "Ethernet Error", "خطاي ارتباط شبکه"},
    {1202, 1202, "Get TASK Error", "خطاي دريافت وظيفه"},
    {1500, 1507, "Wifi Error", "خطاي ارتباط واي فاي"},
};

// dest must hold 40 bytes. The table size is deduced, so a new row needs no count to be changed.
template <size_t N>
void pick(const Text (&table)[N], int code, char *dest) {
    const char *en = "Error in Loading", *fa = "خطا در بارگذاري";
    for (const Text &t : table)
        if (code >= t.from && code <= t.to) {
            en = t.en;
            fa = t.fa;
            break;
        }
    std::string text = hosttext::pick(en, fa);
    // The cut counts bytes, not characters, and leaves room for the NUL.
    size_t n = text.size() < 39 ? text.size() : 39;
    memcpy(dest, text.data(), n);
    dest[n] = 0;
}

}  // namespace

// A code of zero or above matches no row here and gets the general text.
extern "C" void getTMSNegativeErrorMessage(int code, char *dest) {
    if (dest) pick(kNegative, code, dest);
}

extern "C" void getTMSErrorMessage(int code, char *dest) {
    if (!dest) return;
    if (code < 0)
        pick(kNegative, code, dest);
    else
        pick(kPositive, code, dest);
}
