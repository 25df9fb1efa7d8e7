// receiptlog: prints the receipt log of a terminal root's call log (prntest/receiptlog.h).
//   receiptlog ROOT|CALLS_LOG
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "prntest/receiptlog.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: receiptlog ROOT|CALLS_LOG\n");
        return 2;
    }
    std::string path = argv[1];
    struct stat st;
    // A directory is taken as a terminal root and its call log is used. A path that stat cannot
    // find stays unchanged and fails at the open below with exit code 1.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path += "/sim/calls.log";
    std::ifstream f(path);
    if (!f) {
        fprintf(stderr, "receiptlog: cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    // Folding needs all the lines in order, since one entry can depend on several calls.
    fputs(prntest::join(prntest::fold(lines)).c_str(), stdout);
    return 0;
}
