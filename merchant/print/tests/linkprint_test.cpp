// The link printouts read from the receipt log: the cash-register settings by protocol with their
// connection tests, the communication settings with their LAN and Wi-Fi tests (the connection
// type put back, nothing saved), the maintenance-service receipt (the technician's card masked)
// and the balance receipt.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mcore/appstate.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqwifi.h"
#include "mhost/purchasevars.h"
#include "mui/cardtrack.h"
#include "payment/walk.h"
#include "prnfix.h"
#include "uitest/boxes.h"

namespace {

using prnfix::fa;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

class LinkPrintouts : public prnfix::PrintTerminal {
  protected:
    void SetUp() override {
        PrintTerminal::SetUp();
        _TerminalLanguage = 1;
        g_ucTmsCapability = 0;
        NetInitialized = 0;
        isDHCP = 0;
        isNetConnected = 1;
        CurrentConnectionType = -1;
        term.ctl("time rate 50");  // the connection tests wait on the terminal's clock
        memset(&stTCPIP_para, 0, sizeof stTCPIP_para);
        memset(&_SupInfo, 0, sizeof _SupInfo);
        memset(Track2, 0, sizeof Track2);
        g_sGlVars.accounts = nullptr;
        g_sGlVars.accountCount = 0;
    }
    void TearDown() override {
        VqNetCloseSocket();
        g_ucTmsCapability = 0;
        stWifiNetworks = nullptr;
        PrintTerminal::TearDown();
    }

    unsigned char *cfg() { return reinterpret_cast<unsigned char *>(_TermConfig); }
    void put(size_t at, const char *text) { memcpy(cfg() + at, text, strlen(text) + 1); }
    void put16(size_t at, uint16_t v) {
        cfg()[at] = static_cast<unsigned char>(v);
        cfg()[at + 1] = static_cast<unsigned char>(v >> 8);
    }
    uint16_t get16(size_t at) { return static_cast<uint16_t>(cfg()[at] | cfg()[at + 1] << 8); }

    // A printed line holding both texts (label and value, in either order).
    bool has(const std::string &label, const std::string &value) {
        for (const std::string &l : receipt())
            if (l.find('"' + label + '"') != std::string::npos && l.find('"' + value + '"') != std::string::npos)
                return true;
        return false;
    }
    size_t count(const std::string &text) {
        const auto log = receipt();
        return static_cast<size_t>(std::count_if(
            log.begin(), log.end(), [&](const std::string &l) { return l.find('"' + text + '"') != std::string::npos; }));
    }
    // The body: the lines after the heading's page up to the rule above the footer.
    Strings body() {
        Strings out;
        bool in = false;
        for (const std::string &l : receipt()) {
            if (l.rfind("RULE solid", 0) == 0 && in) break;
            if (in) out.push_back(l);
            if (l.rfind("PAGE", 0) == 0) in = true;
        }
        return out;
    }
    // Connection attempts that found no host (the simulated network logs those).
    size_t connects() { return term.call_sequence("net_connect").size(); }

    // A listener on the loopback that the LAN profile's host address 192.168.1.10:8000 reaches.
    int listen_for_host() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        EXPECT_EQ(listen(s, 4), 0);
        socklen_t len = sizeof sa;
        getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
        term.ctl("net map 192.168.1.10:8000 127.0.0.1:" + std::to_string(ntohs(sa.sin_port)));
        return s;
    }
    // The LAN profile with DHCP and the host at 192.168.1.10:8000.
    void lan_profile() {
        cfg()[68] = 1;
        cfg()[70] = 5;
        put(72, "192.168.001.010");
        put(88, "8000");
        put16(94, 1);
        put(384, "192.168.001.010");
        put(400, "8000");
        put16(410, 1);  // the link in force mirrors the profile
    }
};

// The protocols' lines: each case sets the register bytes and lists lines that must and must not
// print.
TEST_F(LinkPrintouts, CashRegisterProtocols) {
    struct Case {
        const char *name;
        std::function<void(unsigned char *)> set;
        Pairs printed;
        Strings absent;
    };
    const Case cases[] = {
        {"protocol 1 over RS232", [](unsigned char *c) { c[460] = 1, c[461] = 3, c[538] = 1, c[548] = 1; },
         {{"Connection Protocol", "Protocol 1"},
          {"POS Connection Way", "RS232"},
          {"Amount Entry Purchase", "Disable"},
          {"PC to POS Handshake", "Enable"},
          {"Recieved Amount Beep", "Enable"}},
         {"Account Status", "Free Payment Service", "Terminal IP"}},
        {"protocol 2 over USB, shared account", [](unsigned char *c) { c[460] = 2, c[461] = 4, c[534] = 1, c[544] = 1; },
         {{"Connection Protocol", "Protocol 2"},
          {"POS Connection Way", "USB"},
          {"Account Status", "Share Account"},
          {"Free Payment Service", "Enable"}},
         {"Connection Type", "Terminal IP"}},
        {"protocol 3 whatever the medium and sharing", [](unsigned char *c) { c[460] = 3, c[461] = 1, c[534] = 1; },
         {{"Connection Protocol", "Gralvenor"}, {"POS Connection Way", "RS232"}, {"Account Status", "Single Account"}},
         {"Share Account", "Amount Entry Purchase"}},
        {"central, profile 2: no free service; permission 2 is granted",
         [](unsigned char *c) {
             c[460] = 5, c[709] = 2, c[578] = 2, c[573] = 1;
             memcpy(c + 462, "10.0.0.7", 9);
             memcpy(c + 478, "1024", 5);
         },
         {{"Connection Protocol", "CentralPCPOS"},
          {"Connection Type", "Network"},
          {"Central Server IP", "10.0.0.7"},
          {"LAN Port", "1024"},
          {"Buy Licence", "Enable"},
          {"Balance Licence", "Enable"},
          {"Report Licence", "Disable"},
          {"Print Barcode/QR", "Disable"}},
         {"Free Payment Service", "Terminal IP"}},
        {"SSP1126 over RS232: no test, no addresses", [](unsigned char *c) { c[460] = 4, c[461] = 3, c[534] = 2; },
         {{"Connection Protocol", "SSP1126 PCPOS"}, {"Connection Type", "RS232"}, {"Account Status", "Single Account"},
          {"Free Payment Service", "Disable"}, {"Send Pin Licence", "Disable"}},
         {"Terminal IP", "NetMask", "Gateway"}},
        {"scale of kind 7", [](unsigned char *c) { c[460] = 6, c[461] = 3, c[546] = 7; },
         {{"Scale Protocol", "Radin Scale"}, {"POS Connection Way", "RS232"}},
         {"Connection Protocol"}},
        {"scale of another kind", [](unsigned char *c) { c[460] = 6, c[546] = 1; }, {{"Scale Protocol", "Dibal Scale"}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t at = 460; at < 584; ++at) cfg()[at] = 0;
        cfg()[709] = 1;
        c.set(cfg());
        clear();
        EXPECT_EQ(Rep_PrintPcPosSetting(), 0);
        for (const auto &p : c.printed) EXPECT_TRUE(has(p.first, p.second)) << p.first << " " << p.second;
        for (const auto &a : c.absent) EXPECT_EQ(count(a), 0u) << a;
        EXPECT_EQ(connects(), 0u);
    }
    // Protocol 0: the terminal ID and the protocol line alone under the heading.
    for (size_t at = 460; at < 584; ++at) cfg()[at] = 0;
    clear();
    EXPECT_EQ(Rep_PrintPcPosSetting(), 0);
    const Strings lines = body();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"12345678\""), std::string::npos);
    EXPECT_TRUE(has("Connection Protocol", "Disable"));
}

// SSP1126 over LAN with no address kind: the cable decides; the connection type and byte 410 are
// put back. Protocol 2 over LAN connects to the host (test A) and prints the addresses in force.
TEST_F(LinkPrintouts, CashRegisterNetworkTests) {
    term.ctl("time rate 50");
    cfg()[584] = 1;
    cfg()[460] = 4;
    cfg()[461] = 1;
    put16(94, 0);
    put16(410, 2);
    term.ctl("net cable off");
    EXPECT_EQ(Rep_PrintPcPosSetting(), 0);
    for (const char *label : {"Terminal IP", "NetMask", "Gateway"}) EXPECT_TRUE(has(label, "0.0.0.0")) << label;
    EXPECT_EQ(count("Connection Type"), 0u);
    EXPECT_EQ(cfg()[584], 1);
    EXPECT_EQ(get16(410), 2);

    term.ctl("net cable on");
    clear();
    EXPECT_EQ(Rep_PrintPcPosSetting(), 0);
    EXPECT_FALSE(term.call_sequence("OsNetStartDhcp(1)").empty()) << "DHCP started on Ethernet";
    EXPECT_TRUE(has("Terminal IP", "192.168.1.50"));
    EXPECT_TRUE(has("NetMask", "255.255.255.0"));
    EXPECT_TRUE(has("Gateway", "192.168.1.1"));
    EXPECT_EQ(cfg()[584], 1);
    EXPECT_EQ(get16(410), 2);

    // Protocol 2 over LAN: a connection to the host, then the addresses of the link in force.
    lan_profile();
    cfg()[460] = 2;
    put(462, "192.168.001.030");
    put(478, "1234");
    const int listener = listen_for_host();
    clear();
    EXPECT_EQ(Rep_PrintPcPosSetting(), 0);
    close(listener);
    EXPECT_EQ(count("0.0.0.0"), 0u);
    EXPECT_TRUE(has("LAN Server IP", "192.168.001.030"));
    EXPECT_TRUE(has("LAN Port", "1234"));
    EXPECT_TRUE(has("Terminal IP", "192.168.1.50"));
}

// The LAN section's test: the address obtained when the host answers, "0.0.0.0" and the failure
// line when it does not, no test at all on a cellular terminal; the connection type is put back
// and the configuration file is not written.
TEST_F(LinkPrintouts, CommunicationLanTest) {
    term.ctl("time rate 50");
    facility.ethernet = 1;
    lan_profile();
    cfg()[584] = 1;
    const int listener = listen_for_host();
    EXPECT_EQ(Rep_PrintComSetting_new(), 0);
    close(listener);
    EXPECT_TRUE(has("Current Conn Type", "Network"));
    EXPECT_TRUE(has("Network Conn", "Enable"));
    EXPECT_TRUE(has("IP Type", "DHCP"));
    EXPECT_TRUE(has(" Waiting Conn", "5 Sec"));
    EXPECT_TRUE(has("IP Address", "192.168.1.50"));
    EXPECT_TRUE(has("NetMASK", "255.255.255.0"));
    EXPECT_TRUE(has("Gateway", "192.168.1.1"));
    EXPECT_EQ(count("No Connect To Server"), 0u);

    // Nobody listens: the failure on paper, the type put back, nothing saved.
    term.ctl("net unmap 192.168.1.10:8000");
    const bool saved = std::filesystem::exists("F2.DAT");
    clear();
    EXPECT_EQ(Rep_PrintComSetting_new(), 0);
    for (const char *label : {"IP Address", "NetMASK", "Gateway"}) EXPECT_TRUE(has(label, "0.0.0.0")) << label;
    EXPECT_EQ(count("No Connect To Server"), 1u);
    EXPECT_EQ(cfg()[584], 1);
    EXPECT_EQ(std::filesystem::exists("F2.DAT"), saved);

    // GPRS in force, no Ethernet, register not on LAN: no test, the failure lines all the same.
    facility.ethernet = 0;
    cfg()[584] = 5;
    cfg()[461] = 3;
    clear();
    EXPECT_EQ(Rep_PrintComSetting_new(), 0);
    EXPECT_EQ(connects(), 0u);
    for (const char *label : {"IP Address", "NetMASK", "Gateway"}) EXPECT_TRUE(has(label, "0.0.0.0")) << label;
    EXPECT_EQ(count("No Connect To Server"), 1u);
    EXPECT_EQ(cfg()[584], 5);
}

// The sections without a test: dial-up with its management server, Wi-Fi with no stored network,
// GPRS and the management server its APN selects.
TEST_F(LinkPrintouts, CommunicationSections) {
    static WifiNetworkRecord none[WIFI_SAVED_MAX];
    memset(none, 0, sizeof none);
    stWifiNetworks = none;
    facility.modem = facility.wifi = facility.cellular = 1;
    g_ucTmsCapability = 1;
    auto *tms = reinterpret_cast<unsigned char *>(&_TmsLocalConfig);
    memset(tms, 0, sizeof _TmsLocalConfig);
    memcpy(tms + 21, "02188880000", 12);
    memcpy(tms + 37, "10.0.0.1", 9);
    memcpy(tms + 129, "10.0.0.3", 9);
    memcpy(tms + 145, "8083", 5);
    cfg()[584] = 2;
    cfg()[20] = 1;
    put(21, "0215551234");
    put(37, "0215559876");
    put16(54, 1);
    put(58, "0003");
    put(63, "0004");
    cfg()[306] = 1;
    put(310, "10.1.1.1");
    cfg()[146] = 1;
    put(148, "mcinet.apn");
    put(168, "kib");
    EXPECT_EQ(Rep_PrintComSetting_new(), 0);
    EXPECT_TRUE(has("Current Conn Type", "HDLC"));
    EXPECT_TRUE(has("HDLC Conn", "Enable"));
    EXPECT_TRUE(has("Tel No 1", "0215551234"));
    EXPECT_TRUE(has("Tel No 2", "0215559876"));
    EXPECT_TRUE(has("Modem Baud Rate", "2400"));
    EXPECT_TRUE(has("Data Net Code", "0003"));
    EXPECT_TRUE(has("Txn Net Code", "0004"));
    EXPECT_TRUE(has("Tel No", "02188880000"));
    EXPECT_TRUE(has("WIFI SSID", "Not Selected"));
    EXPECT_EQ(count("IP Address"), 0u) << "no address lines without a network";
    EXPECT_TRUE(has("APN name", "mcinet.apn"));
    EXPECT_TRUE(has("Server IP", "10.0.0.3")) << "kib selects the third server";
    EXPECT_EQ(count("TMS Conn Config"), 3u);
    EXPECT_EQ(connects(), 0u);

    // An APN outside the list: the title alone.
    put(168, "other.apn");
    cfg()[20] = 0;
    cfg()[306] = 0;
    clear();
    EXPECT_EQ(Rep_PrintComSetting_new(), 0);
    const Strings lines = body();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("TMS Conn Config"), std::string::npos);
}

// A stored Wi-Fi network the radio is with: the Wi-Fi section runs its own test over Wi-Fi (the
// network's name and the lease on paper) and puts nothing back into the file; on a LAN terminal
// the LAN link is set up again after it, on a Wi-Fi terminal it is left as the test made it.
TEST_F(LinkPrintouts, CommunicationWifiTest) {
    static WifiNetworkRecord stored[WIFI_SAVED_MAX];
    memset(stored, 0, sizeof stored);
    stored[0].count[0] = 1;
    memcpy(stored[0].essid, "shopnet", 8);
    stWifiNetworks = stored;
    term.ctl("wifi ap shopnet/00:11:22:33:44:55/-50/2/4");
    term.ctl("wifi call open");
    term.ctl("wifi call associated x73686f706e6574");
    facility.ethernet = facility.wifi = 1;
    lan_profile();
    cfg()[306] = 1;  // the Wi-Fi profile
    cfg()[308] = 7;
    put(310, "192.168.001.010");
    put(326, "8000");
    put16(332, 1);
    // The DHCP starts by interface since the mark: 1 Ethernet, 4 Wi-Fi.
    size_t mark = 0;
    auto dhcp_starts = [&] {
        Strings out;
        const Strings all = term.call_sequence("OsNetStartDhcp");
        for (size_t i = mark; i < all.size(); i++) out.push_back(all[i].substr(0, all[i].find(')') + 1));
        mark = all.size();
        return out;
    };
    struct Case {
        const char *what;
        uint8_t type;     // the connection type in force
        Strings starts;   // OsNetStartDhcp calls of the printout
    } cases[] = {
        {"LAN terminal", 1, {"OsNetStartDhcp(1)", "OsNetStartDhcp(4)", "OsNetStartDhcp(1)"}},
        {"Wi-Fi terminal", 6, {"OsNetStartDhcp(1)", "OsNetStartDhcp(4)"}},
    };
    const int listener = listen_for_host();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg()[584] = c.type;
        memset(cfg() + 334, 0, 48);
        clear();
        dhcp_starts();
        EXPECT_EQ(Rep_PrintComSetting_new(), 0);
        EXPECT_TRUE(has("WIFI SSID", "shopnet"));
        EXPECT_TRUE(has("IP Type", "DHCP"));
        EXPECT_TRUE(has("IP Address", "192.168.1.50"));
        EXPECT_EQ(count("No Connect To Server"), 0u);
        EXPECT_EQ(cfg()[584], c.type) << "the type is put back";
        EXPECT_EQ(dhcp_starts(), c.starts);
    }
    close(listener);

    // The radio loses the network: the name is no longer the terminal's, no test, no addresses.
    term.ctl("wifi drop");
    cfg()[584] = 1;
    clear();
    dhcp_starts();
    EXPECT_EQ(Rep_PrintComSetting_new(), 0);
    EXPECT_TRUE(has("WIFI SSID", "Not Selected"));
    EXPECT_EQ(count("IP Type"), 1u) << "the LAN section's only";
    const Strings starts = dhcp_starts();
    EXPECT_EQ(std::count(starts.begin(), starts.end(), "OsNetStartDhcp(4)"), 0);
}

// A printer fault prints the whole printout again, its connection test included (each test shows
// "Prepare Connection" first).
TEST_F(LinkPrintouts, RetryRepeatsTheTest) {
    facility.ethernet = 1;
    lan_profile();
    cfg()[584] = 1;
    auto prepared = [] {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        return std::count_if(uitest::boxes().begin(), uitest::boxes().end(),
                             [](const auto &b) { return b.line2 == "Prepare Connection"; });
    };
    uitest::reset_boxes();
    EXPECT_EQ(Rep_PrintComSetting_new(), 0);
    const auto once = prepared();
    EXPECT_GE(once, 1);
    uitest::reset_boxes();
    clear();
    term.ctl("printer fail-at 1 -3702");
    EXPECT_EQ(Rep_PrintComSetting_new(), 0);
    EXPECT_EQ(count("No Connect To Server"), 2u);
    EXPECT_EQ(prepared(), 2 * once);
    EXPECT_EQ(cfg()[584], 1);
}

// The maintenance receipt: the visit's heading, the accounts, the masked card, the link.
TEST_F(LinkPrintouts, MaintenanceService) {
    term.ctl("prop set ro.fac.sn SN000123");
    term.ctl("prop set ro.fac.pn PN000456");
    memcpy(_SupInfo.supporterId, "SUP0042", 8);
    memcpy(_SupInfo.brand, "Model X", 8);
    memcpy(_SupInfo.txnSerial, "000321", 7);
    strcpy(Track2, "6037991234567890=2512101");
    put(21, "0215551234");
    put(37, "0215559876");
    put(384, "192.168.001.010");
    memcpy(_PosAuth.bytes + 136, "0100-3242-1", 11);

    // Kind 0 on a LAN terminal, no accounts permission.
    cfg()[584] = 1;
    EXPECT_EQ(Rep_PrintPMService(), 0);
    EXPECT_EQ(count("PM"), 1u);
    EXPECT_TRUE(has("Card Number:", "603799-**-7890"));
    const std::string all = prntest::join(receipt());
    EXPECT_EQ(all.find("6037991234567890"), std::string::npos) << "the card number never prints in clear";
    EXPECT_EQ(all.find("2512101"), std::string::npos) << "nor the rest of the track";
    EXPECT_EQ(count("12345678"), 1u) << "the heading's terminal ID";
    EXPECT_TRUE(has("Txn Serial:", "000321"));
    EXPECT_TRUE(has("Supporter ID", "SUP0042"));
    EXPECT_TRUE(has("POS Brand", "Model X"));
    EXPECT_EQ(count("0100-3242-1"), 1u);
    EXPECT_TRUE(has("Server IP", "192.168.001.010"));
    EXPECT_EQ(count("SN000123"), 1u);
    EXPECT_EQ(count("PN000456"), 1u);

    // Kind 7: no heading; the accounts permission with no accounts; the link in use is dial-up.
    _SupInfo.kind[0] = 7;
    _PosAuth.bytes[270] = '1';
    CurrentConnectionType = 2;
    clear();
    EXPECT_EQ(Rep_PrintPMService(), 0);
    EXPECT_EQ(count("PM"), 0u);
    EXPECT_EQ(count("12345678"), 0u) << "no heading, so no terminal ID";
    EXPECT_EQ(count("Terminal Account List"), 1u);
    EXPECT_EQ(count("Active Account"), 1u);
    EXPECT_EQ(count("Not Selected"), 1u);
    EXPECT_TRUE(has("Contacts Number:", "0215551234"));
    EXPECT_EQ(count("0215559876"), 1u);
    EXPECT_EQ(count("Server IP"), 0u);

    // A short track: printed as it is, up to the separator.
    strcpy(Track2, "12345=99");
    clear();
    EXPECT_EQ(Rep_PrintPMService(), 0);
    EXPECT_TRUE(has("Card Number:", "12345"));
}

// The balance receipt: its title by the buy-type flag, the amounts in rials, the Quillet service.
TEST_F(LinkPrintouts, Balance) {
    memset(&_TransTemp, 0, sizeof _TransTemp);
    memcpy(_TransTemp.rrn, "123456789012", 12);
    memcpy(_TransTemp.approval, "654321", 6);
    static const unsigned char kWhen[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(_TransTemp.dateTime, kWhen, 6);
    strcpy(PANlen, "6037991234567890");
    strcpy(RemainingAmount, "1500000");
    strcpy(AvailableBalance, "1200000");
    put16(608, 364);

    EXPECT_EQ(Rep_PrintBalance(0, nullptr, nullptr), 0);
    EXPECT_EQ(count("Balance, 1,206Rls Fee"), 1u);
    EXPECT_EQ(count("Balance:"), 1u);
    EXPECT_EQ(count("Available:"), 1u);
    EXPECT_EQ(count("6037991234567890"), 0u);

    // Under a buy type, no available amount, a euro terminal: both amounts stay in rials.
    strcpy(_TransTemp.buyType, "Fuel");
    AvailableBalance[0] = 0;
    put16(608, 978);
    prnCurrency = 978;
    clear();
    EXPECT_EQ(Rep_PrintBalance(1, "Host text", nullptr), 0);
    EXPECT_EQ(count("Balance"), 1u);
    EXPECT_EQ(count("Fuel"), 1u);
    EXPECT_EQ(count("Available:"), 0u);
    std::string all = prntest::join(receipt());
    EXPECT_NE(all.find("IRR"), std::string::npos);
    EXPECT_EQ(all.find("Euro"), std::string::npos);
    EXPECT_EQ(prnCurrency.load(), 978) << "the terminal's currency back";
    EXPECT_NE(all.find("Host text"), std::string::npos);
}

// The printouts as a whole, in both languages, against their receipt-log golden; the
// communication and cash-register pages also against their pictures. Only sections without a
// live connection test are printed, so the pages do not depend on the network.
TEST_F(LinkPrintouts, PagesInBothLanguages) {
    static WifiNetworkRecord none[WIFI_SAVED_MAX];
    memset(none, 0, sizeof none);
    auto registers = [this](std::function<void(unsigned char *)> set) {
        return [this, set] {
            for (size_t at = 460; at < 584; ++at) cfg()[at] = 0;
            cfg()[709] = 1;
            set(cfg());
            EXPECT_EQ(Rep_PrintPcPosSetting(), 0);
        };
    };
    auto communication = [this] {
        stWifiNetworks = none;
        facility.modem = facility.wifi = facility.cellular = 1;
        g_ucTmsCapability = 1;
        auto *tms = reinterpret_cast<unsigned char *>(&_TmsLocalConfig);
        memset(tms, 0, sizeof _TmsLocalConfig);
        memcpy(tms + 21, "02188880000", 12);
        memcpy(tms + 129, "10.0.0.3", 9);
        memcpy(tms + 145, "8083", 5);
        cfg()[584] = 2;
        cfg()[20] = 1;
        put(21, "0215551234");
        put(37, "0215559876");
        put16(54, 1);
        put(58, "0003");
        put(63, "0004");
        cfg()[146] = 1;
        put(148, "mcinet.apn");
        put(168, "kib");
        EXPECT_EQ(Rep_PrintComSetting_new(), 0);
        EXPECT_EQ(connects(), 0u);
    };
    auto balance = [](bool quillet) {
        return [quillet] {
            memset(&_TransTemp, 0, sizeof _TransTemp);
            memcpy(_TransTemp.rrn, "123456789012", 12);
            memcpy(_TransTemp.approval, "654321", 6);
            static const unsigned char kWhen[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
            memcpy(_TransTemp.dateTime, kWhen, 6);
            strcpy(PANlen, "6037991234567890");
            strcpy(RemainingAmount, "1500000");
            strcpy(AvailableBalance, "1200000");
            _PaymentServiceID = quillet ? 0 : -1;
            _PaymentService[0].serviceType = 9;
            memset(camps, 0, sizeof camps);
            memcpy(camps[0].name, "Spring", 6);
            SelectedCampaign = quillet ? 0 : -1;
            EXPECT_EQ(Rep_PrintBalance(0, nullptr, nullptr), 0);
            _PaymentServiceID = -1;
            SelectedCampaign = -1;
            _PaymentService[0].serviceType = 0;
        };
    };
    auto maintenance = [this] {
        term.ctl("prop set ro.fac.sn SN000123");
        term.ctl("prop set ro.fac.pn PN000456");
        memset(&_SupInfo, 0, sizeof _SupInfo);
        memcpy(_SupInfo.supporterId, "SUP0042", 8);
        memcpy(_SupInfo.brand, "Model X", 8);
        memcpy(_SupInfo.txnSerial, "000321", 7);
        strcpy(Track2, "6037991234567890=2512101");
        put(384, "192.168.001.010");
        cfg()[584] = 1;
        EXPECT_EQ(Rep_PrintPMService(), 0);
    };
    struct Case {
        std::string name;
        std::function<void()> run;
    };
    const Case kinds[] = {
        {"register: disabled", registers([](unsigned char *) {})},
        {"register: protocol 1 over RS232 with the handshake",
         registers([](unsigned char *c) { c[460] = 1, c[461] = 3, c[538] = 1, c[548] = 1; })},
        {"register: SSP1126 over RS232", registers([](unsigned char *c) { c[460] = 4, c[461] = 3, c[534] = 2; })},
        {"balance", balance(false)},
        {"balance: Quillet service", balance(true)},
        {"maintenance service", maintenance},
        {"communication: dial-up, Wi-Fi without a network, GPRS", communication},
    };
    std::vector<Case> cases;
    for (int language : {0, 1})
        for (const Case &k : kinds)
            cases.push_back({k.name + (language ? " (English)" : " (Persian)"), [this, language, run = k.run] {
                                 // The printed time is the clock's: it stands still for the page.
                                 term.ctl("time set 2025-03-12T10:30:00");
                                 term.ctl("time freeze");
                                 _TerminalLanguage = language;
                                 run();
                             }});
    expect_golden("settings_links.log", run_cases(cases));

    // The pictures: the body is on the page before the next receipt's head.
    const Case pages[] = {{"register_settings_fa", [&] {
                               _TerminalLanguage = 0;
                               kinds[1].run();
                           }},
                          {"comm_settings_en", [&] {
                               _TerminalLanguage = 1;
                               communication();
                           }}};
    for (const Case &p : pages) {
        p.run();
        const std::vector<std::string> names = page_paths();
        ASSERT_GE(names.size(), 2u) << p.name;
        ftktest::expect_golden_png(names[names.size() - 2], std::string(PRN_TEST_DIR) + "/golden/page_" + p.name + ".png");
    }
    _TerminalLanguage = 1;
}

}  // namespace
