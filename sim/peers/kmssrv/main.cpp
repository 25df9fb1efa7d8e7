// kmssrv: the key-management server peer as a command.
//   kmssrv [--root DIR] [--script FILE.json]
// Prints "port N" and serves until its standard input closes; then prints the codes it saw.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kmssrv.h"

int main(int argc, char **argv) {
    std::string root, script_file;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) root = argv[++i];
        else if (a == "--script" && i + 1 < argc) script_file = argv[++i];
        else {
            fprintf(stderr, "usage: kmssrv [--root DIR] [--script FILE.json]\n");
            return 2;
        }
    }
    kmssrv::Script s = kmssrv::default_script();
    if (!script_file.empty()) {
        std::ifstream f(script_file);
        std::stringstream text;
        text << f.rdbuf();
        std::string err;
        if (!f || !kmssrv::parse_script(text.str(), &s, &err)) {
            fprintf(stderr, "kmssrv: %s: %s\n", script_file.c_str(), f ? err.c_str() : "cannot read");
            return 2;
        }
    }
    kmssrv::Server srv(root, s);
    if (srv.port() <= 0) {
        fprintf(stderr, "kmssrv: cannot listen\n");
        return 1;
    }
    printf("port %d\n", srv.port());
    fflush(stdout);
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
    srv.stop();
    for (int c : srv.codes()) printf("%d\n", c);
    return 0;
}
