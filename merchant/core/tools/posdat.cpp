// posdat: prints the merchant application's data files field by field.
//
//   posdat [--secrets] FILE|DIR...
//
// A file is decoded by its base name ("F2.DAT"); a folder stands for every data file in it that
// the tool knows, in catalogue order. Keys, passwords and Wi-Fi keys are shown only as
// "<secret, n bytes>" unless --secrets is given.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/posdat.h"

namespace fs = std::filesystem;

static int decode_file(const fs::path &p, bool secrets) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        fprintf(stderr, "posdat: cannot read %s\n", p.c_str());
        return 1;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::string out;
    bool known = posdat::decode(p.filename().string(), data.data(), data.size(), secrets, out);
    fputs(out.c_str(), known ? stdout : stderr);
    return known ? 0 : 2;
}

int main(int argc, char **argv) {
    bool secrets = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--secrets") == 0)
            secrets = true;
        else
            args.push_back(argv[i]);
    }
    if (args.empty()) {
        fprintf(stderr, "usage: posdat [--secrets] FILE|DIR...\n");
        return 2;
    }
    int status = 0;
    for (const auto &a : args) {
        fs::path p(a);
        if (fs::is_directory(p)) {
            for (const auto &name : posdat::known_files()) {
                if (fs::exists(p / name)) status = std::max(status, decode_file(p / name, secrets));
            }
        } else {
            status = std::max(status, decode_file(p, secrets));
        }
    }
    return status;
}
