// possign: signs the files that outside parties hand the merchant application, under the keys of
// the key settings file of the terminal root in TERMINAL_ROOT (device/appkeys.h).
//
//   possign xml  IN OUT    payload + 8-byte MAC under "configFileKey" (provider configuration)
//   possign logo IN OUT    the same, for a receipt-logo text
//   possign idlelogo W H IN OUT
//                          an idle logo or default picture (a PNG of at least 100 bytes) for a
//                          W x H logo frame: the image, W and H in packed BCD, and the MAC of the
//                          last 104 bytes under "imagekey"
//   possign ini  IN OUT    adds "MAC=<16 hex>" under "pcpos_ini_key" before a line "[End]" (or at
//                          the end): the MAC covers value then key of every key line, in order
//
// Exit status 0, 1 for an I/O error, 2 for bad arguments. Keys are never printed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "device/appkeys.h"
#include "mdevice/vqdisplay.h"
#include "host/des.h"
#include "host/hostcrypto.h"

namespace {

bool slurp(const char *path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write(const char *path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// Single-DES CBC-MAC with zero padding under the key setting.
std::string mac_of(const std::string &data, int keyId) {
    std::string padded = data;
    padded.resize((data.size() + 7) / 8 * 8, '\0');
    unsigned char key[24], mac[8];
    AppKeys_Get(keyId, key);
    CalcMac(reinterpret_cast<const unsigned char *>(padded.data()), key, mac, static_cast<int>(padded.size()), 8);
    des_wipe(key, sizeof key);
    return std::string(reinterpret_cast<char *>(mac), 8);
}

std::string strip(const std::string &s) {
    const char *ws = " \t\r\n\v\f";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string sign_ini(const std::string &text) {
    std::istringstream in(text);
    std::string line, concat, before, after;
    bool ended = false;
    while (std::getline(in, line)) {
        if (ended) {
            after += line + "\n";
            continue;
        }
        if (line.rfind("[End]", 0) == 0) {
            ended = true;
            after += line + "\n";
            continue;
        }
        before += line + "\n";
        std::string s = strip(line);
        if (s.empty() || s[0] == ';' || s[0] == '#' || s[0] == '[') continue;
        size_t sep = s.find_first_of("=:");
        if (sep == std::string::npos) continue;
        std::string key = strip(s.substr(0, sep)), value = strip(s.substr(sep + 1));
        if (key != "MAC") concat += value + key;
    }
    std::string mac = mac_of(concat, AK_PCPOS_INI);
    char hex[17];
    for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02X", static_cast<unsigned char>(mac[static_cast<size_t>(i)]));
    return before + "MAC=" + hex + "\n" + after;
}

}  // namespace

// possign idlelogo W H IN OUT
int sign_idlelogo(char **argv) {
    char *end1 = nullptr, *end2 = nullptr;
    long w = strtol(argv[2], &end1, 10), h = strtol(argv[3], &end2, 10);
    if (*end1 || *end2 || w < 1 || w > 9999 || h < 1 || h > 9999) {
        fprintf(stderr, "possign: bad logo size %s x %s\n", argv[2], argv[3]);
        return 2;
    }
    std::string in;
    if (!slurp(argv[4], &in)) {
        fprintf(stderr, "possign: cannot read %s\n", argv[4]);
        return 1;
    }
    unsigned char stamp[12];
    if (LogoStamp(reinterpret_cast<const unsigned char *>(in.data()), static_cast<uint32_t>(in.size()),
                  static_cast<int>(w), static_cast<int>(h), stamp) != 0) {
        fprintf(stderr, "possign: %s is shorter than 100 bytes\n", argv[4]);
        return 2;
    }
    if (!write(argv[5], in + std::string(reinterpret_cast<char *>(stamp), sizeof stamp))) {
        fprintf(stderr, "possign: cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 6 && strcmp(argv[1], "idlelogo") == 0) return sign_idlelogo(argv);
    if (argc != 4) {
        fprintf(stderr, "usage: possign xml|logo|ini IN OUT | possign idlelogo W H IN OUT\n");
        return 2;
    }
    std::string in;
    if (!slurp(argv[2], &in)) {
        fprintf(stderr, "possign: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string out;
    if (strcmp(argv[1], "xml") == 0 || strcmp(argv[1], "logo") == 0) {
        out = in + mac_of(in, AK_CONFIG_FILE);
    } else if (strcmp(argv[1], "ini") == 0) {
        out = sign_ini(in);
    } else {
        fprintf(stderr, "possign: unknown kind %s\n", argv[1]);
        return 2;
    }
    if (!write(argv[3], out)) {
        fprintf(stderr, "possign: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
