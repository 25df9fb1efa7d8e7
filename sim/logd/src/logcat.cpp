// logcat: the log reader of the simulated terminal, at "/usr/bin/logcat" under the root.
//
//   logcat [-d] [-s] [-f FILE] [-b BUFFER]... [TAG[:PRIO]]...
//   -d dump and exit; -s silence every tag not named; -f write to FILE instead of the standard
//   output. Flags may be combined ("-ds tessard"). The buffers are main and system by default.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

int usage() {
    fprintf(stderr, "usage: logcat [-d] [-s] [-f FILE] [-b BUFFER] [TAG[:PRIO]]...\n");
    return 2;
}

int prio_rank(char c) {
    const char *order = "VDIWEFS";
    const char *p = strchr(order, c);
    return p && c ? static_cast<int>(p - order) : 0;
}

struct Filter {
    std::string tag;
    int min;
};

// "<time> <pid> <prio> <tag>: <message>"
bool parse_line(const std::string &line, char *prio, std::string *tag) {
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos || b + 2 >= line.size()) return false;
    *prio = line[b + 1];
    size_t colon = line.find(": ", b + 3);
    if (colon == std::string::npos) colon = line.size();
    *tag = b + 3 <= colon ? line.substr(b + 3, colon - (b + 3)) : "";
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    bool dump = false, silent = false;
    std::string out_file;
    std::vector<std::string> buffers;
    std::vector<Filter> filters;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() > 1 && a[0] == '-') {
            for (size_t k = 1; k < a.size(); ++k) {
                char c = a[k];
                if (c == 'd') {
                    dump = true;
                } else if (c == 's') {
                    silent = true;
                } else if (c == 'f' || c == 'b') {
                    std::string v = a.substr(k + 1);
                    if (v.empty()) {
                        if (++i >= argc) return usage();
                        v = argv[i];
                    }
                    (c == 'f' ? out_file : (buffers.emplace_back(), buffers.back())) = v;
                    break;
                } else {
                    return usage();
                }
            }
        } else {
            auto colon = a.rfind(':');
            Filter f{a, 0};
            if (colon != std::string::npos && colon + 2 == a.size()) {
                f.tag = a.substr(0, colon);
                f.min = prio_rank(a[colon + 1]);
            }
            filters.push_back(f);
        }
    }
    if (buffers.empty()) buffers = {"main", "system"};

    FILE *out = stdout;
    if (!out_file.empty()) {
        out = term_fopen(out_file.c_str(), "w");
        if (!out) {
            perror(out_file.c_str());
            return 1;
        }
    }
    std::vector<size_t> offsets(buffers.size(), 0);
    for (;;) {
        sim::hub_request({"log", "flush"});  // records still queued in the service
        std::vector<std::string> lines;
        for (size_t i = 0; i < buffers.size(); ++i) {
            std::ifstream in(std::string(term_root()) + "/sim/log/" + buffers[i] + ".log");
            in.seekg(static_cast<std::streamoff>(offsets[i]));
            std::string line;
            while (std::getline(in, line)) {
                offsets[i] += line.size() + 1;
                char prio;
                std::string tag;
                if (!parse_line(line, &prio, &tag)) continue;
                bool keep = !silent;
                for (const Filter &f : filters)
                    if (f.tag == tag || f.tag == "*") keep = prio_rank(prio) >= f.min;
                if (keep) lines.push_back(line);
            }
        }
        // The time stamp leads each line: a stable sort merges the buffers in time order.
        std::stable_sort(lines.begin(), lines.end(), [](const std::string &x, const std::string &y) {
            return x.compare(0, 23, y, 0, 23) < 0;
        });
        for (const auto &l : lines) fprintf(out, "%s\n", l.c_str());
        fflush(out);
        if (dump) break;
        usleep(200000);
    }
    if (out != stdout) fclose(out);
    return 0;
}
