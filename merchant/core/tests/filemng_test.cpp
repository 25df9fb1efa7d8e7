// Record manager, configuration record and state records on real files in a fresh working
// directory.
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "device/testdir.h"
#include "device/vqfile.h"
#include "device/vqfile_testhook.h"
#include "mcore/language.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixture gives a test its working directory through DataDir and starts it with a zeroed
// _TermConfig. That global outlives a single test, so without the clearing a value from an earlier
// save or load could satisfy a later comparison. Other globals, such as _TerminalLanguage,
// _TmsLocalConfig and _ConfigSerialNo, are not reset here; the tests that look at them set a
// starting value first.
class FileMng : public merchtest::DataDir {
  protected:
    // DataDir::SetUp() runs first, as the base class prepares the directory the file functions
    // work in.
    void SetUp() override {
        DataDir::SetUp();
        memset(_TermConfig, 0, sizeof *_TermConfig);
    }
    // n records of `size` bytes, each tagged and filled with a per-record byte.
    static Bytes records(size_t size, double n, const char *tag = REC_TAG_V1) {
        // n is a double so that a file can end in a partial record: 76 * 3.5 gives 266 bytes,
        // three records and 38 bytes over. The product is truncated to whole bytes.
        Bytes b(static_cast<size_t>(size * n));
        // Record 0 is filled with 0x40, record 1 with 0x41 and so on, so a record read from the
        // wrong position shows in a comparison.
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(0x40 + i / size);
        // The bound keeps the tag inside the buffer, yet a partial last record still gets a tag
        // when it has room for one. Its size is then the only thing wrong with it.
        for (size_t off = 0; off + REC_TAG_SIZE <= b.size(); off += size)
            memcpy(&b[off], tag, REC_TAG_SIZE);
        return b;
    }
};

// Loads the hand-written golden hex dump: "<offset>: <hex bytes>" lines over a zero record.
Bytes load_hex_dump(const std::string &path, size_t size) {
    // Bytes the dump does not mention stay zero, so the dump lists only the parts of the record
    // that are filled. A dump that cannot be opened fails the expectation and yields an all-zero
    // record.
    Bytes b(size, 0);
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream l(line);
        size_t off;
        char colon;
        // The offset is read in decimal, the stream's default base; std::hex applies only from the
        // byte values on. A line "10: 0a ff" therefore sets byte 10 to 0x0a and byte 11 to 0xff.
        l >> off >> colon;
        unsigned v;
        while (l >> std::hex >> v) {
            // A byte past the record fails the test but is not stored, so a bad dump cannot write
            // outside the vector.
            EXPECT_LT(off, size);
            if (off < size) b[off++] = static_cast<uint8_t>(v);
        }
    }
    return b;
}

// Checks the stored form against bytes written by hand and not against the struct alone. A moved
// field would pass a plain save-and-read round trip but fails the comparison with the dump.
TEST_F(FileMng, TerminalConfigSavesByteExactAndReadsBack) {
    const std::string golden = std::string(CORE_TEST_DIR) + "/golden/F2.DAT.hex";
    // Zero initialisation matters here: fields that are not set below must match the zero bytes of
    // the dump.
    TerminalConfig cfg{};
    memcpy(cfg.hdr.tag, "XXXXXX", 7);  // the save stamps the tag over whatever is there
    strcpy(cfg.terminalId, "12345678");
    wr_le16(cfg.lan.addrMode, 2);
    wr_le16(cfg.currency, 364);
    // A negative value covers the signed 32-bit accessors, whose result must come back as -1 and
    // not as a large unsigned number.
    wr_les32(cfg.quickAccessParam, -1);
    cfg.language = 1;
    strcpy(cfg.field63Selector, "6037991234");
    ASSERT_EQ(fileMng_UpdateTerminalConfig(&cfg), 1);
    Bytes expected = load_hex_dump(golden, sizeof(TerminalConfig));
    EXPECT_EQ(slurp("F2.DAT"), expected);
    // A save also refreshes the global copy, stamped tag included, so code that uses _TermConfig
    // sees the new record without reading the file.
    EXPECT_EQ(memcmp(_TermConfig, expected.data(), expected.size()), 0);
    EXPECT_EQ(mode_of("F2.DAT"), 0600u);

    // The golden file read back gives the same values.
    put("F2.DAT", expected);
    // The save above already filled the global. Clearing it makes the last comparison depend on
    // the read.
    memset(_TermConfig, 0, sizeof *_TermConfig);
    TerminalConfig back;
    ASSERT_EQ(fileMng_ReadTerminalConfig(&back), 1);
    EXPECT_STREQ(back.hdr.tag, "SVER_1");
    EXPECT_STREQ(back.terminalId, "12345678");
    EXPECT_EQ(rd_le16(back.lan.addrMode), 2);
    EXPECT_EQ(rd_le16(back.currency), 364);
    EXPECT_EQ(rd_les32(back.quickAccessParam), -1);
    EXPECT_EQ(back.language, 1);
    EXPECT_STREQ(back.field63Selector, "6037991234");
    EXPECT_EQ(memcmp(_TermConfig, &back, sizeof back), 0);
}

// The read functions of every list file, with the record size and tag they work with.
struct ListFile {
    const char *name;
    size_t size;
    const char *tag;
    // Takes the array, the count to fill and the capacity in records; update takes the array and
    // the number of records.
    std::function<int(void *, int *, int)> read;
    std::function<int(void *, int)> update;
};

// Suffix is pasted into both function names, so an entry needs a matching fileMng_Read and
// fileMng_Update pair. The lambdas cast the untyped array back to the record type, which lets one
// loop drive lists of different types. The tag is the one the update is expected to stamp.
#define LIST(Suffix, Type, file, tag)                                                        \
    ListFile {                                                                               \
        file, sizeof(Type), tag,                                                             \
            [](void *a, int *c, int cap) {                                                   \
                return fileMng_Read##Suffix(static_cast<Type *>(a), c, cap);                 \
            },                                                                               \
            [](void *a, int n) { return fileMng_Update##Suffix(static_cast<Type *>(a), n); } \
    }

// The order matters: RecordManagerRules picks F8.DAT as entry 8 and F9V2.DAT as entry 9. An entry
// inserted before them shifts those indexes.
const std::vector<ListFile> &list_files() {
    static const std::vector<ListFile> v = {
        LIST(BuyList, BuyListRecord, "F30.DAT", REC_TAG_V1),
        LIST(WifiNetwork, WifiNetworkRecord, "F32.DAT", REC_TAG_V1),
        LIST(BuyType, BuyTypeRecord, "F17.DAT", REC_TAG_V1),
        LIST(PurchaseId, PurchaseIdRecord, "F20.DAT", REC_TAG_V1),
        LIST(ChargeGroup, ChargeGroupRecord, "F6.DAT", REC_TAG_V1),
        LIST(ChargeService, ChargeServiceRecord, "F7.DAT", REC_TAG_V1),
        LIST(TopupGroup, TopupGroupRecord, "F12.DAT", REC_TAG_V1),
        LIST(TopupService, TopupServiceRecord, "F13.DAT", REC_TAG_V1),
        LIST(PaymentGroup, PaymentGroupRecord, "F8.DAT", REC_TAG_V1),
        LIST(PaymentService, PaymentServiceRecord, "F9V2.DAT", REC_TAG_V2),
        LIST(PaymentParameter, PaymentParameterRecord, "F10.DAT", REC_TAG_V1),
        LIST(PaymentParaList, ParameterListItem, "F11.DAT", REC_TAG_V1),
        LIST(TermAccountsInfo, TerminalAccountRecord, "F18.DAT", REC_TAG_V1),
        LIST(TermWalletInfo, WalletRecord, "F26.DAT", REC_TAG_V1),
    };
    return v;
}

// The outcome of one list read, with the whole buffer kept so that bytes past the returned records
// can be checked too.
struct ReadResult {
    int result;
    int count;
    Bytes array;
};

// The buffer holds room records while the reader is told of capacity. With 10 and 12, the last two
// records must keep their fill, which exposes a write beyond the capacity. The starting values of
// -7 differ from the results the tests expect, so an output that was never set is noticed.
ReadResult read_list(const ListFile &f, int capacity, int room) {
    ReadResult r{-7, -7, Bytes(f.size * room, 0xEE)};
    r.result = f.read(r.array.data(), &r.count, capacity);
    return r;
}

// Runs the same rules over each list, then the exceptions of F9V2.DAT, F5.DAT, F2.DAT and F19.DAT.
// The cases replace or remove the file first, so they do not depend on what the previous one left.
TEST_F(FileMng, RecordManagerRules) {
    // Lists of 3.5 records (tagged "SVER_2", which every list accepts): 3 records, except F9V2.
    for (const auto &f : list_files()) {
        // Tag V2 is the one F9V2.DAT requires, so its refusal here comes from the half record and
        // not from the tag.
        put(f.name, records(f.size, 3.5, REC_TAG_V2));
        ReadResult r = read_list(f, 10, 10);
        bool whole_only = std::string(f.name) == "F9V2.DAT";
        EXPECT_EQ(r.result, whole_only ? 0 : 1) << f.name;
        if (!whole_only) {
            EXPECT_EQ(r.count, 3) << f.name;
            EXPECT_TRUE(std::equal(r.array.begin(), r.array.begin() + 3 * f.size,
                                   records(f.size, 3, REC_TAG_V2).begin()))
                << f.name;
            // Records 3 to 9 were filled with 0xEE before the call, so zeros there show that the
            // reader clears the unused capacity and does not just leave it alone.
            EXPECT_TRUE(std::all_of(r.array.begin() + 3 * f.size, r.array.end(),
                                    [](uint8_t b) { return b == 0; }))
                << f.name << ": the rest of the capacity is cleared";
        }
        // Larger than the capacity: exactly the capacity, nothing written beyond it.
        put(f.name, records(f.size, 12, REC_TAG_V2));
        // Twelve whole records also suit F9V2.DAT, so here it follows the same rule as the others:
        // excess records are dropped and the read still succeeds.
        r = read_list(f, 10, 12);
        EXPECT_EQ(r.result, 1) << f.name;
        EXPECT_EQ(r.count, 10) << f.name;
        EXPECT_TRUE(std::all_of(r.array.begin() + 10 * f.size, r.array.end(), [](uint8_t b) {
            return b == 0xEE;
        })) << f.name;
        // Smaller than one record, and missing: success with no records.
        put(f.name, Bytes(f.size - 1, 0x31));
        // This holds for F9V2.DAT as well: a file too short for one record counts as an empty
        // list, while a partial record after whole ones is an error there.
        r = read_list(f, 10, 10);
        EXPECT_EQ(r.result, 1) << f.name;
        EXPECT_EQ(r.count, 0) << f.name;
        Vqremove(f.name);
        r = read_list(f, 10, 10);
        EXPECT_EQ(r.result, 1) << f.name;
        EXPECT_EQ(r.count, 0) << f.name;
        // An update with count 0 (or no array) gives 0 and writes nothing; F18 and F26 are
        // then absent.
        put(f.name, records(f.size, 2));
        Bytes one = records(f.size, 1);
        EXPECT_EQ(f.update(one.data(), 0), 0) << f.name;
        EXPECT_EQ(f.update(nullptr, 1), 0) << f.name;
        bool gone = std::string(f.name) == "F18.DAT" || std::string(f.name) == "F26.DAT";
        // The file is examined after both refused calls. A result of 0 therefore does not mean
        // that nothing changed: for F18.DAT and F26.DAT the old list is gone.
        if (gone) {
            EXPECT_FALSE(exists(f.name)) << f.name;
        } else {
            EXPECT_EQ(slurp(f.name), records(f.size, 2)) << f.name;
        }
        // A list that shrinks leaves exactly the new records, each stamped with its tag.
        put(f.name, records(f.size, 5));
        // Five old records make way for three, and the exact comparison below fails if the last
        // two survive. The junk tag shows that stamping replaces whatever the caller supplied, in
        // the file and in the caller's own array.
        Bytes three = records(f.size, 3, "junk!!");
        EXPECT_EQ(f.update(three.data(), 3), 1) << f.name;
        EXPECT_EQ(slurp(f.name), records(f.size, 3, f.tag)) << f.name;
        EXPECT_EQ(three, records(f.size, 3, f.tag))
            << f.name << ": the caller's records are stamped";
        EXPECT_EQ(mode_of(f.name), 0600u);
    }

    // F9V2: one record with the other tag fails the whole list; the others accept any tag.
    Bytes mixed = records(76, 3, REC_TAG_V2);
    // Byte 76 is the start of the second record, so a check of the first tag alone would miss the
    // mismatch.
    memcpy(&mixed[76], REC_TAG_V1, REC_TAG_SIZE);
    put("F9V2.DAT", mixed);
    ReadResult r = read_list(list_files()[9], 10, 10);
    EXPECT_EQ(r.result, 0);
    put("F8.DAT", mixed);
    r = read_list(list_files()[8], 10, 10);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.count, 3);

    // F5: 400 bytes read with a zero tail, 300 fail, 477 read whole.
    Bytes auth(477);
    for (size_t i = 0; i < auth.size(); ++i)
        auth[i] = static_cast<uint8_t>(i * 7 + 1);
    struct {
        size_t size;
        // The boundary lies between 348 and 349 bytes: shorter files are refused, files from 349
        // up to 476 bytes are accepted with the missing tail zeroed, and bytes past 477 are
        // ignored.
        int result;
    } const auth_cases[] = {{400, 1}, {349, 1}, {348, 0}, {300, 0}, {477, 1}, {500, 1}};
    for (const auto &c : auth_cases) {
        Bytes file(auth.begin(), auth.begin() + std::min<size_t>(c.size, 477));
        // Only the 500-byte case grows here. Its 23 extra bytes of 0x99 must not reach the record.
        file.resize(c.size, 0x99);
        put("F5.DAT", file);
        PosAuthorization pa;
        memset(&pa, 0xEE, sizeof pa);
        EXPECT_EQ(fileMng_ReadPosAuth(&pa), c.result) << c.size;
        // The expected record stays all zero for a refused size, so a failed read must clear the
        // 0xEE fill too. For 400 bytes the first 400 are copied in and the last 77 stay zero.
        Bytes want(477, 0);
        if (c.result)
            std::copy(auth.begin(), auth.begin() + std::min<size_t>(c.size, 477), want.begin());
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(&pa), reinterpret_cast<uint8_t *>(&pa) + 477),
                  want)
            << c.size;
    }

    // F2 of 771 bytes fails without opening the file: a zero record, _TermConfig unchanged.
    put("F2.DAT", Bytes(771, 0x31));
    // The two fills differ so that the outcomes can be told apart: the caller's record must turn
    // to zero, while the global must keep its 0x5A.
    memset(_TermConfig, 0x5A, sizeof *_TermConfig);
    TerminalConfig cfg;
    memset(&cfg, 0xEE, sizeof cfg);
    VqTestHook_KillAfter(~0u);  // counts opens without ever firing
    EXPECT_EQ(fileMng_ReadTerminalConfig(&cfg), 0);
    EXPECT_EQ(VqTestHook_Count(), 0u) << "the file was opened";
    VqTestHook_KillAfter(0);
    EXPECT_TRUE(std::all_of(reinterpret_cast<uint8_t *>(&cfg),
                            reinterpret_cast<uint8_t *>(&cfg + 1),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(reinterpret_cast<uint8_t *>(_TermConfig),
                            reinterpret_cast<uint8_t *>(_TermConfig + 1),
                            [](uint8_t b) { return b == 0x5A; }));

    // F19 missing or short: success with a zero record.
    for (int size : {-1, 39}) {
        // Size -1 stands for a missing file; 39 is one byte short of the 40-byte record.
        if (size < 0)
            Vqremove("F19.DAT");
        else
            put("F19.DAT", Bytes(static_cast<size_t>(size), 0x31));
        AccountValidationRecord v;
        memset(&v, 0xEE, sizeof v);
        EXPECT_EQ(fileMng_ReadTermAccountsValidationInfo(&v), 1);
        EXPECT_EQ(v.listTime[0], 0);
        EXPECT_EQ(v.hdr.tag[0], 0);
    }
}

// Loading does more than reading: it derives _TerminalLanguage, _TerminalSWID and EMCTXT from the
// record and adjusts keepBillIds in memory. The same cfg is changed and saved again from step to
// step, so the order of the steps matters.
TEST_F(FileMng, LoadRules) {
    TerminalConfig cfg{};
    strcpy(cfg.terminalId, "87654321");
    cfg.language = 1;
    cfg.switchProfile = 5;  // stored as received
    cfg.keepBillIds = 0;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(&cfg), 1);
    // Language and contact text start with values that differ from the expected ones, so a load
    // that skipped them would fail.
    _TerminalLanguage = 0;
    strcpy(EMCTXT, "stale");
    ASSERT_EQ(TermConfig_Load(), 1);
    EXPECT_EQ(_TerminalLanguage.load(), 1);
    EXPECT_EQ(_TerminalSWID, 5);
    EXPECT_EQ(_TermConfig->keepBillIds, 1);
    EXPECT_EQ(slurp("F2.DAT")[724], 0) << "the file keeps 0 until the next save";
    EXPECT_STREQ(EMCTXT, EMCTXT_DEFAULT);

    strcpy(cfg.supportPhone, "0215551234");
    // Only 0 is replaced by 1 on load; another value such as 7 is kept as stored.
    cfg.keepBillIds = 7;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(&cfg), 1);
    ASSERT_EQ(TermConfig_Load(), 1);
    EXPECT_STREQ(EMCTXT, "0215551234");
    EXPECT_EQ(_TermConfig->keepBillIds, 7);
    // With no terminator in the field, the copy must stop by length. The load yields 15 nines and
    // a terminator, without running on into the next field.
    memset(cfg.supportPhone, '9', sizeof cfg.supportPhone);  // no NUL in the field
    ASSERT_EQ(fileMng_UpdateTerminalConfig(&cfg), 1);
    ASSERT_EQ(TermConfig_Load(), 1);
    EXPECT_EQ(std::string(EMCTXT), std::string(15, '9'));

    // The tag bytes are not examined on load.
    Bytes raw = slurp("F2.DAT");
    memcpy(raw.data(), "JUNK!!!", 7);
    put("F2.DAT", raw);
    EXPECT_EQ(TermConfig_Load(), 1);
    EXPECT_EQ(memcmp(_TermConfig->hdr.tag, "JUNK!!!", 7), 0);

    // An empty terminal identifier counts as no configuration, whatever else is filled.
    cfg.terminalId[0] = '\0';
    ASSERT_EQ(fileMng_UpdateTerminalConfig(&cfg), 1);
    EXPECT_EQ(TermConfig_Load(), 0);
    EXPECT_EQ(TermConfig_ApplyLoadRules(nullptr), 0);
    Vqremove("F2.DAT");
    EXPECT_EQ(TermConfig_Load(), 0);

    TerminalConfig flags{};
    flags.dialEnabled = 1;
    flags.lan.enabled = 1;
    // The expected total is the number of enable fields holding exactly 1, which is five. Counting
    // nonzero fields would give 6 and adding the values would give 7.
    flags.lanDialEnabled = 2;
    flags.gprsEnabled = 1;
    flags.wifi.enabled = 1;
    flags.dualEnabled = 1;
    flags.connectionType = 1;  // not an enable flag
    EXPECT_EQ(activeConnectionCount(&flags), 5);
    EXPECT_EQ(activeConnectionCount(nullptr), 0);
}

// In contrast to the lists, a single-record save replaces only the front of a longer file. With
// 800 old bytes and a 772-byte record, the last 28 stay as they were.
TEST_F(FileMng, SingleRecordWritesKeepTheOldTailAndStampTheirTag) {
    put("F2.DAT", Bytes(800, 0x77));
    TerminalConfig cfg{};
    strcpy(cfg.terminalId, "1");
    ASSERT_EQ(fileMng_UpdateTerminalConfig(&cfg), 1);
    Bytes f2 = slurp("F2.DAT");
    ASSERT_EQ(f2.size(), 800u);
    EXPECT_EQ(memcmp(f2.data(), &cfg, sizeof cfg), 0);
    EXPECT_EQ(f2[772], 0x77);

    // One row per single-record file. The sizes are literals, so a record type whose size changes
    // no longer matches the expected bytes.
    struct Single {
        const char *name;
        size_t size;
        const char *tag;  // nullptr: written as supplied
        std::function<int(void *)> update, read;
    } const singles[] = {
        {"F37.DAT", 276, nullptr, [](void *r) { return fileMng_UpdateAppInfo((AppInfoRecord *)r); },
         [](void *r) { return fileMng_ReadAppInfo((AppInfoRecord *)r); }},
        {"F14.DAT", 200, REC_TAG_V1,
         [](void *r) { return fileMng_UpdateTmsInfo((TmsServerInfo *)r); },
         [](void *r) { return fileMng_ReadTmsInfo((TmsServerInfo *)r); }},
        {"F15.DAT", 71, REC_TAG_V1,
         [](void *r) { return fileMng_UpdateTmsData((TmsUpdateState *)r); },
         [](void *r) { return fileMng_ReadTmsData((TmsUpdateState *)r); }},
        {"F16.DAT", 218, REC_TAG_V1,
         [](void *r) { return fileMng_UpdateTmsLocalConfig((TmsLinkSettings *)r); },
         [](void *r) { return fileMng_ReadTmsLocalConfig((TmsLinkSettings *)r); }},
        {"F5.DAT", 477, REC_TAG_V2,
         [](void *r) { return fileMng_UpdatePosAuth((PosAuthorization *)r); },
         [](void *r) { return fileMng_ReadPosAuth((PosAuthorization *)r); }},
        {"F19.DAT", 40, REC_TAG_V1,
         [](void *r) {
             return fileMng_UpdateTermAccountsValidationInfo((AccountValidationRecord *)r);
         },
         [](void *r) {
             return fileMng_ReadTermAccountsValidationInfo((AccountValidationRecord *)r);
         }},
        {"F9V2.DAT", 76, REC_TAG_V2,
         [](void *r) { return FileMng_SavePaymentServiceFile((PaymentServiceRecord *)r); },
         nullptr},
        {"F3.DAT", 7, nullptr, [](void *r) { return fileMng_UpdateTrnSerial((const char *)r); },
         [](void *r) { return fileMng_ReadTrnSerial((char *)r); }},
        {"F4.DAT", 7, nullptr,
         [](void *r) { return fileMng_UpdateConfigTrnSerial((const char *)r); },
         [](void *r) { return fileMng_ReadConfigTrnSerial((char *)r); }},
    };
    // Each file goes through creation, overwriting a longer file, reading back, a null record, a
    // short file and a missing file. The later steps compare with the contents left by the earlier
    // ones.
    for (const auto &s : singles) {
        Bytes rec(s.size);
        for (size_t i = 0; i < rec.size(); ++i)
            rec[i] = static_cast<uint8_t>('A' + i % 26);
        // The first update stamps the tag into rec itself, so from then on rec equals expect. Rows
        // without a tag must leave it untouched.
        Bytes expect = rec;
        if (s.tag) memcpy(expect.data(), s.tag, REC_TAG_SIZE);
        // Missing file: created with exactly the record. Old file: its tail stays, except
        // F19, which holds only the record.
        Vqremove(s.name);
        EXPECT_EQ(s.update(rec.data()), 1) << s.name;
        EXPECT_EQ(slurp(s.name), expect) << s.name;
        EXPECT_EQ(rec, expect) << s.name;
        // The old file is 76 bytes longer than the record. For F15.DAT that makes 147 bytes, of
        // which the first 71 are replaced and the last 76 kept.
        Bytes old(s.size + 76, 0x33);
        put(s.name, old);
        EXPECT_EQ(s.update(rec.data()), 1) << s.name;
        Bytes want = expect;
        if (std::string(s.name) != "F19.DAT")
            want.insert(want.end(), old.begin() + s.size, old.end());
        EXPECT_EQ(slurp(s.name), want) << s.name;
        // The F9V2.DAT row has no read function, and calling an empty std::function throws, so
        // this test guards each use.
        if (s.read) {
            Bytes back(s.size, 0xEE);
            EXPECT_EQ(s.read(back.data()), 1) << s.name;
            EXPECT_EQ(back, expect) << s.name;
        }
        // An absent record is refused before anything changes.
        EXPECT_EQ(s.update(nullptr), 0) << s.name;
        EXPECT_EQ(slurp(s.name), want) << s.name;
        // A file shorter than the record: the reads of F14, F15, F37, F3 and F4 fail.
        if (s.read && std::string(s.name) != "F19.DAT" && std::string(s.name) != "F5.DAT") {
            put(s.name, Bytes(s.size - 1, 0x31));
            Bytes back(s.size, 0xEE);
            EXPECT_EQ(s.read(back.data()), 0) << s.name;
            // After a failed serial read the buffer holds the partial bytes, so a caller has to go
            // by the result and not by the contents.
            bool serial = s.size == 7;  // the serial reads do not clear again after a short read
            EXPECT_EQ(back[0], serial ? 0x31 : 0) << s.name;
        }
        Vqremove(s.name);
        if (s.read) {
            EXPECT_EQ(s.read(Bytes(s.size).data()), std::string(s.name) == "F19.DAT" ? 1 : 0)
                << s.name;
        }
    }
}

// The global copy follows a good save and a good read and survives a failed read. It is cleared
// before each, so neither can pass on the other's result.
TEST_F(FileMng, GlobalsFollowGoodReadsAndWrites) {
    TmsLinkSettings t;
    TmsLinkSettings_SetDefaults(&t);
    memset(&_TmsLocalConfig, 0, sizeof _TmsLocalConfig);
    EXPECT_EQ(fileMng_checkTmsLocalConfigFile(), 0);
    ASSERT_EQ(fileMng_UpdateTmsLocalConfig(&t), 1);
    EXPECT_EQ(fileMng_checkTmsLocalConfigFile(), 1);
    EXPECT_EQ(memcmp(&_TmsLocalConfig, &t, sizeof t), 0);
    memset(&_TmsLocalConfig, 0, sizeof _TmsLocalConfig);
    TmsLinkSettings back;
    ASSERT_EQ(fileMng_ReadTmsLocalConfig(&back), 1);
    EXPECT_EQ(memcmp(&_TmsLocalConfig, &t, sizeof t), 0);
    // 217 bytes are one short of the record, and their value 1 would show in the global if the
    // failed read had copied them.
    put("F16.DAT", Bytes(217, 1));
    EXPECT_EQ(fileMng_ReadTmsLocalConfig(&back), 0);
    EXPECT_EQ(memcmp(&_TmsLocalConfig, &t, sizeof t), 0) << "a failed read leaves the global";

    EXPECT_EQ(fileMng_checkTerminalConfigFile(), 0);
    TerminalConfig cfg{};
    // An all-zero configuration passes the file check, although TermConfig_Load() counts an empty
    // terminal identifier as no configuration. The two functions answer different questions.
    ASSERT_EQ(fileMng_UpdateTerminalConfig(&cfg), 1);
    EXPECT_EQ(fileMng_checkTerminalConfigFile(), 1);
    EXPECT_EQ(fileMng_RemoveTerminalConfig(), 0);
    EXPECT_EQ(fileMng_RemoveTerminalConfig(), -1);
}

TEST_F(FileMng, TmsLinkDefaults) {
    // The 0xEE fill makes a byte that the defaults leave unset visible, including the tag area,
    // which stays zero until a save stamps it.
    TmsLinkSettings t;
    memset(&t, 0xEE, sizeof t);
    TmsLinkSettings_SetDefaults(&t);
    auto *b = reinterpret_cast<const uint8_t *>(&t);
    EXPECT_EQ(b[20], 1);
    EXPECT_EQ(strlen(reinterpret_cast<const char *>(b + 21)), 4u);
    // Six entries of 23 bytes start at byte 37 and end at 175, where the zero tail begins. Entry 5
    // starts at 152 and has its flag at 174, the only one of the six that is 0.
    for (int k = 0; k < 6; ++k) {
        const char *addr = reinterpret_cast<const char *>(b + 37 + 23 * k);
        unsigned a, c, d, e;
        // Four groups of three digits and three dots make 15 characters, so the groups are padded
        // with zeros and the terminator is the 16th byte.
        EXPECT_EQ(strlen(addr), 15u);
        EXPECT_EQ(sscanf(addr, "%3u.%3u.%3u.%3u", &a, &c, &d, &e), 4) << addr;
        EXPECT_STREQ(reinterpret_cast<const char *>(b + 37 + 23 * k + 16), "8580");
        EXPECT_EQ(b[37 + 23 * k + 22], k < 5 ? 1 : 0);
    }
    EXPECT_TRUE(std::all_of(b + 175, b + 218, [](uint8_t x) { return x == 0; }));
    EXPECT_TRUE(std::all_of(b, b + 20, [](uint8_t x) { return x == 0; }));
}

TEST_F(FileMng, SerialsAndApplicationInformation) {
    // The number wraps after six digits. Text counts up to its first non-digit: "12x" is taken as
    // 12 and becomes "000013", and an empty string counts as 0.
    struct {
        const char *before, *after;
    } const cases[] = {
        {"000001", "000002"}, {"999999", "000000"}, {"012345", "012346"},
        {"", "000001"},       {"12x", "000013"},
    };
    for (const auto &c : cases) {
        strcpy(_ConfigSerialNo, c.before);
        EXPECT_EQ(IncConfigSerialNo(), 1) << c.before;
        EXPECT_STREQ(_ConfigSerialNo, c.after);
        char stored[7];
        EXPECT_EQ(fileMng_ReadConfigTrnSerial(stored), 1);
        EXPECT_STREQ(stored, c.after);
    }
    // A directory with the temporary file's name blocks the save. It is removed afterwards so that
    // it cannot affect later saves.
    mkdir("F4.DAT.tmp", 0700);  // the save cannot make its temporary file
    strcpy(_ConfigSerialNo, "000041");
    EXPECT_EQ(IncConfigSerialNo(), -1);
    EXPECT_STREQ(_ConfigSerialNo, "000042") << "the new number stays in memory";
    rmdir("F4.DAT.tmp");

    ASSERT_EQ(fileMng_UpdateAppInfo(&AppInfo1), 1);
    Bytes first = slurp("F37.DAT");
    // Saving the same record twice must give identical bytes, so nothing that varies from call to
    // call gets into the file.
    ASSERT_EQ(fileMng_UpdateAppInfo(&AppInfo1), 1);
    EXPECT_EQ(slurp("F37.DAT"), first);
    EXPECT_EQ(memcmp(first.data(), &AppInfo1, sizeof AppInfo1), 0) << "written as supplied, no tag";
    EXPECT_STREQ(AppInfo1.version, "10.056.05DK");
    EXPECT_STREQ(reinterpret_cast<const char *>(first.data() + 48), "10.056.05DK");
    EXPECT_STREQ(reinterpret_cast<const char *>(first.data() + 185), "0002002");
    EXPECT_STREQ(reinterpret_cast<const char *>(first.data() + 258), "1402-02-10");
}

TEST_F(FileMng, KeysAndCounts) {
    Bytes keys(48);
    for (size_t i = 0; i < 48; ++i)
        keys[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(fileMng_UpdateKeys(keys.data(), 48), 1);
    EXPECT_EQ(mode_of("F1.DAT"), 0600u);
    uint8_t half[24];
    // The arguments after the buffer are the offset and the length, so this reads the second half,
    // bytes 24 to 47. Offset 30 is refused below because 30 + 24 is 54, past the 48 stored bytes.
    EXPECT_EQ(fileMng_ReadKeys(half, 24, 24), 1);
    EXPECT_EQ(memcmp(half, keys.data() + 24, 24), 0);
    EXPECT_EQ(fileMng_ReadKeys(half, 30, 24), 0);
    EXPECT_EQ(fileMng_ReadKeys(half, -1, 24), 0);
    EXPECT_EQ(fileMng_UpdateKeys(nullptr, 48), 0);
    Vqremove("F1.DAT");
    EXPECT_EQ(fileMng_ReadKeys(half, 0, 24), 0);

    EXPECT_EQ(fileMng_GetTermAccountsRecordCount(), 0);
    // The count is the file size divided by the record size, rounded down: 599 bytes hold four
    // records of 120, and the 119 left over are ignored.
    put("F18.DAT", Bytes(120 * 4 + 119, 1));
    EXPECT_EQ(fileMng_GetTermAccountsRecordCount(), 4);
    put("F26.DAT", Bytes(91, 1));
    EXPECT_EQ(fileMng_GetTermWalletInfoRecordsCount(), 0);
    put("F26.DAT", Bytes(92 * 2, 1));
    EXPECT_EQ(fileMng_GetTermWalletInfoRecordsCount(), 2);

    // Removing a missing file gives -1, so a caller that only wants the file gone has to accept
    // that result as well as 0.
    for (auto *remove : {fileMng_RemoveChargeRepository, fileMng_RemoveChargeCard,
                         fileMng_RemoveLastChargeId, fileMng_RemoveLastNotSendedChargeId}) {
        EXPECT_EQ(remove(), -1);
    }
    put("F22.DAT", {1});
    EXPECT_EQ(fileMng_RemoveChargeCard(), 0);
    EXPECT_FALSE(exists("F22.DAT"));
}

}  // namespace
