// mgmtsrv --script FILE [--root DIR]: serves the script on a loopback port (printed as
// "port=N") until its standard input closes.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mgmtsrv.h"

int main(int argc, char **argv) {
    std::string script_file, root;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--script")) script_file = argv[i + 1];
        else if (!strcmp(argv[i], "--root")) root = argv[i + 1];
    }
    if (root.empty() && getenv("TERMINAL_ROOT")) root = getenv("TERMINAL_ROOT");
    std::ifstream in(script_file);
    std::stringstream ss;
    ss << in.rdbuf();
    mgmtsrv::Script s;
    std::string err;
    if (!mgmtsrv::parse_script(ss.str(), &s, &err)) {
        fprintf(stderr, "mgmtsrv: %s\n", err.c_str());
        return 2;
    }
    mgmtsrv::Server srv(root, s);
    printf("port=%d\n", srv.port());
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
