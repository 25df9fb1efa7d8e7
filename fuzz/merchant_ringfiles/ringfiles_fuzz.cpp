// Fuzz target: ring files, circular files, their side files and the old layouts as they may lie
// on a terminal (cut short, grown, overwritten). Input: a selector byte, a parameter byte, then
// the data file; the bytes after a "\xFF\xFEREDO" marker, when present, become the side file.
//   selector % 6: 0 ring walk and append, 1 circular file, 2 old journal F36.DAT, 3 old
//   charge-wallet journal F25.DAT, 4 old reversals (F33.DAT, F34.DAT), 5 old payment services.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/fuzz_workdir.h"
#include "core/fileroller.h"
#include "core/migrate.h"
#include "core/roller.h"
#include "device/vqfile_testhook.h"

namespace {

void enter_workdir() {
    if (!fuzz_enter_workdir("ringfiles-fuzz")) return;
    VqTestHook_SkipSync(1);  // durability is the crash test's; here only the parsing counts
}

void ring(int max, int size) {
    Roller_Init();
    int h = Roller_Open("R.DAT", max);
    if (h < 0) return;
    if (Roller_Count(h) > max) abort();
    std::vector<uint8_t> b(static_cast<size_t>(size));
    for (int pass = 0; pass < 2; ++pass) {
        Roller_Last(h);
        int n = 0;
        while (Roller_Read(h, b.data(), size) == 0)
            if (++n > max + 1) abort();  // every walk ends
        Roller_First(h);
        n = 0;
        while (Roller_Read_Forward(h, b.data(), size) == 0)
            if (++n > max + 1) abort();
        if (pass == 0 && Roller_Write(h, b.data(), size) != 0) break;
    }
    Roller_Close(h);
}

// As the QR lists' users do: the record buffer is exactly one QR record, whatever the header of
// the file on the terminal says, so a header that disagrees must be refused, never followed.
void circular() {
    int count = 0;
    if (FileRoller_GetRecordsCount("Q.DAT", &count) != 0) return;
    std::vector<uint8_t> b(QR_RECORD_SIZE);
    for (int n = 1; n <= count && n <= 64; ++n)
        FileRoller_ReadRecord("Q.DAT", static_cast<uint32_t>(n), b.data(), QR_RECORD_SIZE);
    if (FileRoller_ReadRecord("Q.DAT", static_cast<uint32_t>(count) + 1, b.data(),
                              QR_RECORD_SIZE) == 0)
        abort();
    FileRoller_Append("Q.DAT", b.data(), QR_RECORD_SIZE);
    FileRoller_UpdateRecord("Q.DAT", 1, b.data(), QR_RECORD_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    enter_workdir();
    fuzz_clean_workdir();
    int sel = data[0] % 6, param = data[1];
    const uint8_t *body = data + 2;
    size_t len = size - 2, redo_at = len;
    static const uint8_t kMark[6] = {0xFF, 0xFE, 'R', 'E', 'D', 'O'};
    for (size_t i = 0; i + sizeof kMark <= len; ++i)
        if (memcmp(body + i, kMark, sizeof kMark) == 0) {
            redo_at = i;
            break;
        }
    const char *names[6] = {"R.DAT", "Q.DAT", "F36.DAT", "F25.DAT",
                            param & 1 ? "F33.DAT" : "F34.DAT", "F9.DAT"};
    fuzz_put_file(names[sel], body, redo_at);
    if (redo_at < len)
        fuzz_put_file((std::string(names[sel]) + ".redo").c_str(), body + redo_at + sizeof kMark,
                      len - redo_at - sizeof kMark);
    switch (sel) {
        case 0:
            ring(param % 50 + 1, (param >> 3) % 24 + 1);
            break;
        case 1:
            circular();
            break;
        default:
            Roller_Init();
            backwardCompatibility();
            if (std::filesystem::exists("F36V2.DAT.new") || std::filesystem::exists("F25V2.DAT.new"))
                abort();
            break;
    }
    return 0;
}
