// QR payments on their own: the records of F27.DAT and F28.DAT and the QR text a register's
// purchase composes (its check sum and JSON read back by python3's crcmod and json).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/fileroller.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "device/testdir.h"
#include "device/vqfile_testhook.h"
#include "purchase/qrpay.h"

namespace {

class Qr : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        VqTestHook_SkipSync(1);
        saved_config_ = _TermConfig;
        config_ = TerminalConfig{};
        _TermConfig = &config_;
        saved_auth_ = _PosAuth;
        memset(&_PosAuth, 0, sizeof _PosAuth);
        QrListCapacity = 0;
    }
    void TearDown() override {
        _TermConfig = saved_config_;
        _PosAuth = saved_auth_;
        QrListCapacity = 0;
        VqTestHook_SkipSync(0);
        DataDir::TearDown();
    }

    struct Rec {
        std::string amount, id;
        int32_t status;
        std::string ref;
    };
    // The records of a file, oldest first.
    static std::vector<Rec> records(const char *file) {
        std::vector<Rec> out;
        int n = 0;
        if (FileRoller_GetRecordsCount(file, &n) != 0) return out;
        for (int i = 1; i <= n; ++i) {
            QrRecord r;
            EXPECT_EQ(FileRoller_ReadRecord(file, static_cast<uint32_t>(i), &r, sizeof r), 0);
            EXPECT_STREQ(r.hdr.tag, "SVER_1");
            out.push_back({r.amount, r.serial, rd_les32(r.state), r.ref2});
        }
        return out;
    }
    static uint32_t capacity(const char *file) {
        FileRollerHeader h{};
        EXPECT_EQ(FileRoller_GetHeaderInfo(file, &h), 0);
        return h.capacity;
    }
    static void add(const char *file, const char *amount, const char *id, int32_t status) {
        ASSERT_EQ(qrPayment_appendRecord(file, amount, id, status, "REF00001"), 0);
    }

    void merchant(const std::string &name) {
        memcpy(_PosAuth.bytes + 20, name.data(), std::min<size_t>(name.size(), 31));
    }
    static QrRequest request(const char *id, const char *amount) {
        QrRequest q;
        memset(&q, 0, sizeof q);
        snprintf(q.qrId, sizeof q.qrId, "%s", id);
        snprintf(q.amount, sizeof q.amount, "%s", amount);
        return q;
    }
    // One line of /usr/bin/python3's output for the script and its argument.
    static std::string python(const std::string &script, const std::string &arg) {
        std::string cmd = "/usr/bin/python3 -c '" + script + "' '" + arg + "' 2>&1";
        std::string out;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    TerminalConfig config_{};
    TerminalConfig *saved_config_ = nullptr;
    PosAuthorization saved_auth_{};
};

// ---- the records ----

TEST_F(Qr, SearchesRunNewestFirstOverTheTypesFile) {
    add(FN_QRLIST_LOCAL, "100", "1234", 1);
    add(FN_QRLIST_LOCAL, "200", "123456", 1);
    add(FN_QRLIST_LOCAL, "300", "1234", 1);  // the same ID again: the newer one counts
    add(FN_QRLIST_SENT, "400", "777", 1);

    struct Row {
        const char *what, *id;
        int type, found;
        const char *amount;
    } rows[] = {
        {"newer of two with one ID", "1234", 1, 2, "300"},
        {"whole ID", "123456", 0, 2, "200"},
        {"a prefix of a stored ID", "12345", 1, 0, nullptr},
        {"a stored ID's prefix is not it either", "12", 1, 0, nullptr},
        {"type 2 reads F28.DAT", "777", 2, 2, "400"},
        {"an F28.DAT ID through type 1", "777", 1, 0, nullptr},
        {"an F27.DAT ID through type 2", "1234", 2, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        QrRecord out;
        memset(&out, 0xEE, sizeof out);
        ASSERT_EQ(QRTransaction_FindRecord(r.id, r.type, &out), r.found);
        if (r.amount) {
            EXPECT_STREQ(out.amount, r.amount);
        }
    }
    EXPECT_EQ(qrPayment_getQrSerialListCount(1), 3);
    EXPECT_EQ(qrPayment_getQrSerialListCount(2), 1);

    // The update rewrites the newer record only, in place.
    EXPECT_EQ(QRTransaction_UpdateRecord("1234", 1, 1, 0), 2);
    EXPECT_EQ(QRTransaction_UpdateRecord("12345", 1, 1, 0), 0);
    std::vector<Rec> f27 = records(FN_QRLIST_LOCAL);
    ASSERT_EQ(f27.size(), 3u);
    EXPECT_EQ(f27[0].status, 1);
    EXPECT_EQ(f27[1].status, 1);
    EXPECT_EQ(f27[2].status, 0);
    EXPECT_EQ(f27[2].amount, "300");
    EXPECT_EQ(f27[2].ref, "REF00001");
}

TEST_F(Qr, MissingFilesCountAsEmptyAndCapacityIsFixedAtCreation) {
    QrRecord out;
    EXPECT_EQ(qrPayment_getQrSerialListCount(1), 0);
    EXPECT_EQ(QRTransaction_FindRecord("1", 1, &out), 0);
    EXPECT_EQ(QRTransaction_UpdateRecord("1", 2, 0, 0), 0);
    EXPECT_FALSE(exists(FN_QRLIST_LOCAL));

    // The first append creates both files with the provider list's capacity; past it the oldest
    // goes and index 1 is the oldest held.
    QrListCapacity = 3;
    for (int i = 1; i <= 5; ++i) add(FN_QRLIST_LOCAL, "1", std::to_string(i).c_str(), 1);
    EXPECT_EQ(capacity(FN_QRLIST_LOCAL), 3u);
    EXPECT_EQ(capacity(FN_QRLIST_SENT), 3u);
    std::vector<Rec> f27 = records(FN_QRLIST_LOCAL);
    ASSERT_EQ(f27.size(), 3u);
    EXPECT_EQ(f27[0].id, "3");
    EXPECT_EQ(f27[2].id, "5");
    EXPECT_EQ(QRTransaction_FindRecord("2", 1, &out), 0);
    EXPECT_EQ(QRTransaction_FindRecord("5", 1, &out), 2);

    // A file made with 100 keeps it when the list later says 50.
    std::filesystem::remove(FN_QRLIST_SENT);
    QrListCapacity = 0;
    add(FN_QRLIST_SENT, "1", "first", 0);
    QrListCapacity = 50;
    for (int i = 0; i < 60; ++i) add(FN_QRLIST_SENT, "1", std::to_string(i).c_str(), 0);
    EXPECT_EQ(capacity(FN_QRLIST_SENT), 100u);
    EXPECT_EQ(qrPayment_getQrSerialListCount(2), 61);
    EXPECT_EQ(records(FN_QRLIST_SENT)[0].id, "first");
}

// Settling a paid QR ID: where its record is, else a copy.
TEST_F(Qr, SettleUpdatesTheRecordWhereItIsAndCopiesOnlyUnknownIds) {
    struct Row {
        const char *what;
        int recordedIn;  // 1: F27.DAT, 2: F28.DAT, 0: nowhere
        int type, result;
        size_t f27, f28;  // records after
    } rows[] = {
        {"type 2 recorded in F27.DAT (a register's)", 1, 2, 2, 2, 1},
        {"type 2 in its own file", 2, 2, 2, 1, 2},
        {"type 1 in its own file", 1, 1, 2, 2, 1},
        {"type 1 found in F28.DAT", 2, 1, 2, 1, 2},
        {"unknown ID: a settled copy in F27.DAT", 0, 2, 1, 2, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(FN_QRLIST_LOCAL);
        std::filesystem::remove(FN_QRLIST_SENT);
        add(FN_QRLIST_LOCAL, "5", "other", 1);
        add(FN_QRLIST_SENT, "6", "other2", 1);
        if (r.recordedIn) add(r.recordedIn == 1 ? FN_QRLIST_LOCAL : FN_QRLIST_SENT, "1500", "QR42", 1);
        EXPECT_EQ(QRTransaction_SettleRecord("QR42", r.type, 0, "1500", "REF9"), r.result);
        const std::vector<Rec> f27 = records(FN_QRLIST_LOCAL), f28 = records(FN_QRLIST_SENT);
        EXPECT_EQ(f27.size(), r.f27);
        EXPECT_EQ(f28.size(), r.f28);
        EXPECT_EQ(f27[0].status, 1);  // the others stay awaiting
        EXPECT_EQ(f28[0].status, 1);
        const Rec &settled = r.recordedIn == 2 ? f28.back() : f27.back();
        EXPECT_EQ(settled.id, "QR42");
        EXPECT_EQ(settled.status, 0);
        EXPECT_EQ(settled.amount, "1500");
    }
    // Neither file there: both are made and the copy goes in.
    std::filesystem::remove(FN_QRLIST_LOCAL);
    std::filesystem::remove(FN_QRLIST_SENT);
    EXPECT_EQ(QRTransaction_SettleRecord("QR43", 1, 0, "700", "REF9"), 1);
    EXPECT_TRUE(exists(FN_QRLIST_SENT));
    ASSERT_EQ(records(FN_QRLIST_LOCAL).size(), 1u);
    EXPECT_EQ(records(FN_QRLIST_LOCAL)[0].ref, "REF9");
}

// ---- the QR text ----

TEST_F(Qr, QrTextGoldenAndItsStoredRecord) {
    merchant("A\xC7");
    memcpy(config_.terminalId, "12345678", 8);
    wr_le16(config_.currency, 364);
    QrRequest q = request("000123", "1500");
    char out[1024];
    memset(out, 'x', sizeof out);
    ASSERT_EQ(qrPayment_generateQrBuffer(&q, out), 1);
    EXPECT_STREQ(out,
                 "0,118,{\"Ver\":\"1.0\",\"IM\":\"0\",\"Lang\":\"0\",\"MerName\":\"\\u0041\\u0627\",\"TermID\":"
                 "\"12345678\",\"Amnt\":\"1500\",\"Curr\":\"364\",\"STAN\":\"123\"},be05");
    // python3 reads the name as A and alef.
    EXPECT_EQ(python("import sys,json; t=sys.argv[1]; j=t[t.index(\",\",2)+1:t.rindex(\",\")]; "
                     "print(json.loads(j)[\"MerName\"].encode().hex())",
                     out),
              "41d8a7");
    const std::vector<Rec> f27 = records(FN_QRLIST_LOCAL);
    ASSERT_EQ(f27.size(), 1u);
    EXPECT_EQ(f27[0].id, "000123");
    EXPECT_EQ(f27[0].amount, "1500");
    EXPECT_EQ(f27[0].status, 0);
    EXPECT_TRUE(exists(FN_QRLIST_SENT));

    // Requests with byte 0 or 1 set build and store nothing.
    for (int b = 0; b < 2; ++b) {
        QrRequest bad = q;
        bad.flags[b] = 1;
        char untouched[1024] = "kept";
        EXPECT_EQ(qrPayment_generateQrBuffer(&bad, untouched), 0);
        EXPECT_STREQ(untouched, "kept");
    }
    EXPECT_EQ(qrPayment_generateQrBuffer(nullptr, out), 0);
    EXPECT_EQ(qrPayment_generateQrBuffer(&q, nullptr), 0);
    EXPECT_EQ(records(FN_QRLIST_LOCAL).size(), 1u);
}

// The sum agrees with crcmod's x-25 over the JSON only, four digits even below 0x1000; the length
// counts the JSON; a blank is escaped; a 31-byte name without a terminator stays within its 31.
TEST_F(Qr, QrTextCheckSumLengthAndEscapes) {
    memcpy(config_.terminalId, "87654321", 8);
    wr_le16(config_.currency, 978);
    const std::string kCheck =
        "import sys,crcmod.predefined as p; t=sys.argv[1]; a=t.index(\",\",2); b=t.rindex(\",\"); "
        "j=t[a+1:b].encode(\"latin-1\"); "
        "print(int(t[2:a])==len(j), \"%04x\" % p.mkCrcFun(\"x-25\")(j) == t[b+1:], len(t[b+1:]))";
    merchant("A B");
    bool low_seen = false;
    for (int i = 1; i <= 200 && !low_seen; ++i) {
        QrRequest q = request("0000", std::to_string(i).c_str());
        char out[1024] = {};
        ASSERT_EQ(qrPayment_generateQrBuffer(&q, out), 1);
        const std::string text = out;
        ASSERT_NE(text.find("\"MerName\":\"\\u0041\\u0020\\u0042\""), std::string::npos) << text;
        ASSERT_NE(text.find("\"STAN\":\"\""), std::string::npos) << text;  // all zeros removed
        low_seen = text.compare(text.size() - 4, 1, "0") == 0;
        if (i == 1 || low_seen) {
            EXPECT_EQ(python(kCheck, text), "True True 4") << text;
        }
    }
    EXPECT_TRUE(low_seen);

    // 31 bytes of alef with no terminator, the record's next byte set: 31 escapes exactly.
    memset(_PosAuth.bytes + 20, 0xC7, 31);
    _PosAuth.bytes[51] = 'Z';
    QrRequest q = request("5", "1");
    char out[1024] = {};
    ASSERT_EQ(qrPayment_generateQrBuffer(&q, out), 1);
    std::string name;
    for (int i = 0; i < 31; ++i) name += "\\u0627";
    EXPECT_NE(std::string(out).find("\"MerName\":\"" + name + "\",\"TermID\""), std::string::npos) << out;
    EXPECT_EQ(python(kCheck, out), "True True 4");
}

// ---- the displayed-QR purchase's text (the set address: the screen tests) ----

TEST_F(Qr, DisplayedQrTextIsTheAddressTheAmountAndItsEnding) {
    char out[100];
    ASSERT_EQ(fnBuy_QR_BuildText("1500", out, sizeof out), 1);
    EXPECT_STREQ(out, "https://pay.example/9999;1500;01");
    EXPECT_EQ(strlen("https://pay.example/9999;"), 25u);
}

}  // namespace
