// The record service of corehostd on the simulated microphone, with bindercall clients.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corehost_fixture.h"

namespace {

using chtest::Daemon;
using chtest::main_log;
using chtest::slurp;
using chtest::wait_until;

// Each byte becomes two uppercase digits, so 44 header bytes give 88 characters. Reading through
// unsigned char keeps bytes from 0x80 up from being sign-extended: 0xA4 prints as A4, not as the
// start of FFFFFFA4. buf needs three of its four places, two digits and the NUL.
std::string hex(const std::string &b) {
    std::string out;
    char buf[4];
    for (unsigned char c : b) {
        snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

// Reads a little-endian word whatever the host's byte order: A4 3E 00 00 gives 0x3EA4, which is
// 16036. There is no bounds check, so b must hold at least at + 4 bytes.
uint32_t le32(const std::string &b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// getline drops the newline, and a final newline adds no empty item: "a\nb\n" gives two lines.
// Empty output gives an empty vector, so the tests mostly check the size before they index a
// reply.
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// "start" items of a request.
std::string start(const std::string &file, int channels, const std::string &fmt, int rate,
                  int secs, const std::string &type = "wav") {
    // For example, ("/data/a.wav", 1, "U8", 8000, 5) gives "object 2 s:/data/a.wav s:wav w:1 s:U8
    // w:8000 w:5 -- w". The letters after "--" name the items expected in the reply, here one
    // word.
    return "object 2 s:" + file + " s:" + type + " w:" + std::to_string(channels) + " s:" + fmt +
           " w:" + std::to_string(rate) + " w:" + std::to_string(secs) + " -- w\n";
}

// This must be the first line of a script, since the "object" lines after it go to the object this
// reply hands over. A served client sees "reply: o:" and more, a refused one "reply: empty".
const std::string kConnect = "call drovak.system.record 1 o: -- o\n";

class Record : public ::testing::Test {
  protected:
    // Runs after the members are built, so both commands reach a simulation whose daemon already
    // exists. The counting source makes the recorded bytes predictable; TwoSecondsOfU8 relies on
    // it.
    void SetUp() override {
        term.ctl("time rate 50");
        term.ctl("mic source count");
    }
    // Runs a client script as uid; its reply lines.
    std::vector<std::string> script(int uid, const std::string &text) {
        // Only the output is used, so a test has to judge a run by its reply lines, one for each
        // call in the script.
        auto r = d.run_client(uid, {"--script", "-"}, text);
        return lines(r.out);
    }
    std::string file(const std::string &p) { return slurp(term.path(p)); }
    // Must stay declared before d: the daemon is constructed on this terminal and, as members are
    // destroyed in reverse order, goes away before it.
    simtest::Terminal term;
    Daemon d{term};
};

TEST_F(Record, OneClientAtATime) {
    pid_t first = d.spawn_script(1000, kConnect + "wait /tmp/go\n");
    // Without this wait the second client could connect first and be the one that is served.
    ASSERT_TRUE(wait_until([&] { return d.script_out(1).find("reply: o:") == 0; })) << d.script_out(1);
    EXPECT_EQ(script(1000, kConnect), (std::vector<std::string>{"reply: empty"}));
    EXPECT_NE(main_log(term).find("record: max clients reject.."), std::string::npos);
    // Creating this file ends the first script's "wait", and with it the process that holds the
    // only place.
    chtest::spit(term.path("/tmp/go"), "");
    EXPECT_EQ(term.wait(first, 10000), 0);
    // The first one has gone: the next client is served.
    EXPECT_TRUE(wait_until([&] { return script(1000, kConnect)[0].find("reply: o:") == 0; }));
}

TEST_F(Record, StartRefusals) {
    // With this property set, the first case, a two-channel request, is refused with a code of its
    // own, -1015, while three channels get the general -1003.
    term.ctl("prop set ro.fac.mach R83");
    struct Case {
        std::string req;
        const char *reply;
    } cases[] = {
        {start("/data/a.wav", 2, "S16_LE", 44100, 5), "reply: w:-1015"},
        {start("/data/a.wav", 1, "U8", 8000, 0), "reply: w:-1003"},
        {start("/data/a.wav", 1, "U8", 8000, 601), "reply: w:-1003"},
        {start("/data/a.wav", 1, "U8", 8000, 5, "mp3"), "reply: w:-1003"},
        {start("/data/a.wav", 1, "U8", 12000, 5), "reply: w:-1003"},
        {start("/data/a.wav", 1, "S24_LE", 8000, 5), "reply: w:-1003"},
        {start("/data/a.wav", 3, "U8", 8000, 5), "reply: w:-1003"},
        {start("/data/a.wav", 1, "S16_LE_X", 8000, 5), "reply: w:-1003"},
        {"object 2 r:4096 s:wav w:1 s:U8 w:8000 w:1 -- w\n", "reply: w:-1003"},
        {"object 2 s:/data/a.wav s:wav w:1 s:U8\n", "reply: w:-1003"},
    };
    // All the requests share one connection, so each refusal must also leave the session able to
    // answer the next request.
    std::string text = kConnect;
    for (const auto &c : cases) text += c.req;
    auto out = script(1000, text);
    // One reply more than there are cases: out[0] answers the connect, so case i is answered by
    // out[i + 1]. The assertion guards that indexing.
    ASSERT_EQ(out.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i + 1], cases[i].reply) << cases[i].req;
    EXPECT_FALSE(std::filesystem::exists(term.path("/data/a.wav")));
    // Any case of "wav" and "s16_le" is taken; a second start while recording is busy. The
    // clock at its real pace: at the fixture's fast one the first second of recording may be
    // over before the second start comes, on a loaded machine or under emulation.
    term.ctl("time real");
    out = script(1000, kConnect + start("/data/b.wav", 1, "s16_le", 8000, 1, "WaV") +
                           start("/data/c.wav", 1, "U8", 8000, 1) + "await 4 1\n");
    // out[0] is compared with itself because the text after "o:" is not fixed. The other replies
    // are the accepted start, the busy one and the final state.
    EXPECT_EQ(out, (std::vector<std::string>{out[0], "reply: w:0", "reply: w:-1005", "reply: w:0"}));
    // One second at 8000 samples of two bytes is 16000 bytes, after the 44-byte header.
    EXPECT_EQ(file("/data/b.wav").size(), 44u + 16000u);
}

TEST_F(Record, TwoSecondsOfU8) {
    // Slower than the fixture's clock: two recorded seconds last about 200 ms, which gives "object
    // 4" time to find the recording still running and answer 1. "await 4 1" then gives the first
    // state that is no longer 1.
    term.ctl("time rate 10");
    auto out = script(1000, kConnect + start("/data/rec/t.wav", 1, "U8", 8000, 2) +
                                "object 4 -- w\nawait 4 1\n");
    EXPECT_EQ(out, (std::vector<std::string>{out[0], "reply: w:0", "reply: w:1", "reply: w:0"}));
    std::string wav = file("/data/rec/t.wav");
    ASSERT_EQ(wav.size(), 44u + 16000u);
    EXPECT_EQ(hex(wav.substr(0, 44)),
              "52494646A43E000057415645666D7420100000000100010040"
              "1F0000401F000001000800646174618"
              "03E0000");
    // With one byte per sample, the counter wraps at 256, so byte 255 is 0xFF and byte 256 is 0
    // again. A lost, repeated or shifted byte shows up at its index.
    for (size_t i = 0; i < 16000; ++i) ASSERT_EQ(static_cast<uint8_t>(wav[44 + i]), i & 0xFF) << i;
    // The file was made under the requester's identity, which was given back after.
    auto calls = term.call_sequence("");
    // Keeps only the identity changes and the file calls, and cuts each at " =" so that results
    // play no part in the comparison.
    std::vector<std::string> fs;
    for (const auto &c : calls)
        if (c.rfind("setfs", 0) == 0 || c.rfind("unlink(", 0) == 0 || c.rfind("mkdir(", 0) == 0 ||
            c.rfind("open(/data", 0) == 0)
            fs.push_back(c.substr(0, c.find(" =")));
    // The order matters: both identities change before the first file call and are restored after
    // the last. The file is opened twice because its folders are made in between.
    EXPECT_EQ(fs, (std::vector<std::string>{"setfsgid(1000)", "setfsuid(1000)",
                                            "unlink(/data/rec/t.wav)", "open(/data/rec/t.wav)",
                                            "mkdir(/data)", "mkdir(/data/rec)",
                                            "open(/data/rec/t.wav)", "setfsuid(0)", "setfsgid(0)"}));
}

TEST_F(Record, StopPartWay) {
    // The script's "sleep 2000" follows the simulated clock, so about two of the ten seconds are
    // recorded before code 3 stops it.
    term.ctl("time rate 5");
    auto out = script(1000, kConnect + start("/data/s.wav", 1, "U8", 8000, 10) +
                                "sleep 2000\nobject 3 -- ww\nobject 4 -- w\n");
    EXPECT_EQ(out, (std::vector<std::string>{out[0], "reply: w:0", "reply: w:0 w:2", "reply: w:0"}));
    std::string wav = file("/data/s.wav");
    ASSERT_GT(wav.size(), 44u);
    uint32_t data = le32(wav, 40);
    EXPECT_EQ(data, wav.size() - 44);
    // The size at offset 4 leaves out its own eight leading bytes, so it is the data length plus
    // 44 - 8 = 36. For 16000 data bytes it is 16036.
    EXPECT_EQ(le32(wav, 4), data + 36);
    // The data ends on a multiple of 1000 bytes, an eighth of a second here. With the bounds
    // below, only 15000, 16000 and 17000 pass: two seconds, give or take one such step.
    EXPECT_EQ(data % 1000, 0u);
    EXPECT_GE(data, 15000u);
    EXPECT_LE(data, 17000u);
}

TEST_F(Record, FreeSpaceLimits) {
    term.ctl("time rate 200");
    // A full minute is 48000 * 2 channels * 2 bytes * 60 = 11520000 bytes, which fits in the
    // second case. In the first, 5232000 bytes are 218 eighths of a second of 24000 bytes; one
    // more would leave 10472640 free, below the 10485760 at which the third case refuses to start.
    struct Case {
        const char *free;
        int64_t bytes;  // -1: no file
        const char *start_reply, *state;
    } cases[] = {
        {"15728640", 5232000, "reply: w:0", "reply: w:-2205"},
        {"31457280", 11520000, "reply: w:0", "reply: w:0"},
        {"10485760", -1, "reply: w:-2205", "reply: w:-2205"},
    };
    for (const auto &c : cases) {
        term.ctl(std::string("fs free /data ") + c.free);
        // The cases share one path, so a file left by the case before would break the check that a
        // refused start makes none.
        std::filesystem::remove(term.path("/data/f.wav"));
        auto out = script(0, kConnect + start("/data/f.wav", 2, "S16_LE", 48000, 60) +
                                 "await 4 1\n");
        ASSERT_EQ(out.size(), 3u) << c.free;
        EXPECT_EQ(out[1], c.start_reply) << c.free;
        EXPECT_EQ(out[2], c.state) << c.free;
        if (c.bytes < 0) {
            EXPECT_FALSE(std::filesystem::exists(term.path("/data/f.wav"))) << c.free;
        } else {
            std::string wav = file("/data/f.wav");
            EXPECT_EQ(static_cast<int64_t>(wav.size()), 44 + c.bytes) << c.free;
            EXPECT_EQ(le32(wav, 40), static_cast<uint32_t>(c.bytes)) << c.free;
        }
    }
}

TEST_F(Record, ClientDeathRemovesTheRecording) {
    pid_t dying = d.spawn_script(1000, kConnect + start("/data/k.wav", 1, "U8", 8000, 60) +
                                           "sleep 1000\ndie\n");
    term.wait(dying, 20000);
    // The daemon learns of the death some time after the process has ended, so the removal is
    // polled for.
    ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(term.path("/data/k.wav")); }));
    auto out = script(1000, kConnect + "object 4 -- w\n");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].rfind("reply: o:", 0), 0u) << "a new client connects";
    // The dead client's recording leaves no state to its successor: the answer is the same as when
    // no recording could be started, as in RefusedDeviceOpen.
    EXPECT_EQ(out[1], "reply: w:-1027");
    EXPECT_FALSE(std::filesystem::exists(term.path("/data/k.wav")));
    EXPECT_TRUE(d.alive());
}

// Code 5 ends a session only for the connected client's own object, sent by that client (or a
// system program): another application's code 5, without an object or with its own, changes
// nothing. The clock stands still (once the recording has begun) while the other application asks.
TEST_F(Record, DisconnectOnlyByTheClient) {
    term.ctl("time rate 1");
    pid_t rec = d.spawn_script(10001, kConnect + start("/data/a.wav", 1, "U8", 8000, 3) +
                                          "wait /tmp/go\nobject 4 -- w\nawait 4 1\n");
    // Two lines mean that the connect and the start have both been answered. Freezing the clock
    // before that could hold up the start itself.
    ASSERT_TRUE(wait_until([&] { return lines(d.script_out(1)).size() >= 2; }, 30000)) << d.script_out(1);
    term.ctl("time freeze");
    EXPECT_EQ(lines(d.script_out(1))[1], "reply: w:0");
    for (const char *other : {"call drovak.system.record 5\n", "call drovak.system.record 5 o:\n"}) {
        SCOPED_TRACE(other);
        auto out = script(10002, other);
        ASSERT_EQ(out.size(), 1u);
        // The reply is empty for the rightful client too, so it proves nothing alone. The proof is
        // below: the recording still reports 1 and reaches its full 3 * 8000 + 44 = 24044 bytes.
        EXPECT_EQ(out[0], "reply: empty");
    }
    term.ctl("time rate 50");
    chtest::spit(term.path("/tmp/go"), "");
    EXPECT_EQ(term.wait(rec, 60000), 0);
    EXPECT_EQ(lines(d.script_out(1)), (std::vector<std::string>{lines(d.script_out(1))[0], "reply: w:0",
                                                                 "reply: w:1", "reply: w:0"}));
    EXPECT_EQ(file("/data/a.wav").size(), 24044u);
    // The client's own code 5 stops its recording.
    term.ctl("time rate 1");
    auto out = script(10001, kConnect + start("/data/b.wav", 1, "U8", 8000, 30) +
                                 "call drovak.system.record 5 o:\n");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], "reply: w:0");
    EXPECT_EQ(out[2], "reply: empty");
    EXPECT_NE(main_log(term).find("del client target="), std::string::npos);
    // The full 30 seconds would be 240000 data bytes; a shorter file shows that the recording was
    // cut off.
    EXPECT_LT(file("/data/b.wav").size(), 44u + 240000u);
}

TEST_F(Record, OverrunAndSuspendAreRecovered) {
    term.ctl("mic fail overrun 1");
    term.ctl("mic fail suspend 2");
    auto out = script(1000, kConnect + start("/data/o.wav", 1, "U8", 8000, 2) +
                                "await 4 1\n");
    EXPECT_EQ(out, (std::vector<std::string>{out[0], "reply: w:0", "reply: w:0"}));
    // The full length is still reached, so recovery from both faults goes on recording until the
    // requested amount is there.
    EXPECT_EQ(file("/data/o.wav").size(), 44u + 16000u);
    std::string log = main_log(term);
    for (const char *l : {"record: overrun!!! (at least", "record: Suspended. Trying resume.",
                          "record: Failed. Restarting stream.", "record: Done."})
        EXPECT_NE(log.find(l), std::string::npos) << l;
}

TEST_F(Record, FailedStatusEndsOnlyTheRecording) {
    term.ctl("mic fail overrun 1");
    // An overrun alone is recovered, as the test above shows; together with a failing status it
    // ends the recording with -1007.
    term.ctl("mic fail status");
    auto out = script(1000, kConnect + start("/data/e.wav", 1, "U8", 8000, 2) +
                                "await 4 1\n");
    EXPECT_EQ(out, (std::vector<std::string>{out[0], "reply: w:0", "reply: w:-1007"}));
    EXPECT_NE(main_log(term).find("record: status error: "), std::string::npos);
    std::string wav = file("/data/e.wav");
    // Guards the next check: a shorter file would make the subtraction wrap and the read at offset
    // 40 run past the end.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44) << "the header holds what was written";
    EXPECT_TRUE(d.alive());
    // A call to another service shows that the daemon still answers, not just that its process
    // exists.
    EXPECT_EQ(d.call(0, {"drovak.system.multi", "2", "s:x"}), "reply: w:-3");
    // The injected faults are taken away so that the same daemon can show that a new recording
    // succeeds after the failed one.
    term.ctl("mic clear");
    out = script(1000, kConnect + start("/data/e2.wav", 1, "U8", 8000, 1) +
                           "await 4 1\n");
    EXPECT_EQ(out, (std::vector<std::string>{out[0], "reply: w:0", "reply: w:0"}));
}

// Once a recording has run, SIGTERM only ends a recording; SIGABRT ends the daemon.
TEST_F(Record, SignalsAfterARecording) {
    auto out = script(1000, kConnect + start("/data/g.wav", 1, "U8", 8000, 1) + "await 4 1\n");
    ASSERT_EQ(out, (std::vector<std::string>{out[0], "reply: w:0", "reply: w:0"}));
    kill(d.pid(), SIGTERM);
    // Gives the signal time to act; a check straight after kill could pass on a daemon that is
    // about to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(d.alive());
    EXPECT_EQ(d.call(0, {"drovak.system.multi", "2", "s:x"}), "reply: w:-3");
    // A stop stays requested until the next start; signals meanwhile are ignored.
    out = script(1000, kConnect + start("/data/g.wav", 1, "U8", 8000, 1) + "await 4 1\n");
    // The full run shows that the stop requested by SIGTERM is not carried over into the new
    // recording.
    ASSERT_EQ(out, (std::vector<std::string>{out[0], "reply: w:0", "reply: w:0"}));
    kill(d.pid(), SIGABRT);
    EXPECT_EQ(d.wait(10000), 1);
}

TEST_F(Record, RefusedDeviceOpen) {
    term.ctl("mic fail open 16");
    auto out = script(1000, kConnect + start("/data/r.wav", 1, "U8", 8000, 1) + "object 4 -- w\n");
    // Unlike a start refused for lack of space, which leaves its code as the state, a refused open
    // leaves -1027, and no file.
    EXPECT_EQ(out, (std::vector<std::string>{out[0], "reply: w:-1006", "reply: w:-1027"}));
    EXPECT_FALSE(std::filesystem::exists(term.path("/data/r.wav")));
}

// The sound library's own "null" device, named by a private configuration.
TEST(RecordAlsa, NullDevice) {
    simtest::Terminal term;
    term.ctl("time rate 10");
    term.ctl("mic alsa");
    std::string conf = term.path("/etc/asound.conf");
    // The "!" replaces any earlier definition of plughw instead of merging with it. Both arguments
    // have defaults, so the name resolves with or without a card and device.
    chtest::spit(conf,
                 "pcm.!plughw {\n"
                 "  @args [ CARD DEV ]\n"
                 "  @args.CARD { type string default 0 }\n"
                 "  @args.DEV { type integer default 0 }\n"
                 "  type null\n"
                 "}\n");
    // The configuration file has to be written before this point, as its path is passed in the
    // environment of the daemon started here.
    Daemon client(term, true, {{"ALSA_CONFIG_PATH", conf}});
    auto r = client.run_client(1000, {"--script", "-"},
                               kConnect + start("/data/n.wav", 1, "U8", 8000, 1) +
                                   "await 4 1\n");
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out << main_log(term);
    EXPECT_EQ(out[1], "reply: w:0") << main_log(term);
    EXPECT_EQ(out[2], "reply: w:0");
    std::string wav = slurp(term.path("/data/n.wav"));
    // One second of one-byte samples at 8000 is 8000 bytes. The sample values are not checked,
    // since they come from the library's device and not from the counting source.
    ASSERT_EQ(wav.size(), 44u + 8000u);
    EXPECT_EQ(hex(wav.substr(0, 44)),
              "52494646641F000057415645666D7420100000000100010040"
              "1F0000401F00000100080064617461401F0000");
}

}  // namespace
