// framepeer [STEP ...]: a frame peer on 127.0.0.1; prints "port N" and serves until stdin closes.
// Steps are separated by ",": framepeer echo , answer 0102 , pause 300 , close
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framepeer/framepeer.h"

int main(int argc, char **argv) {
    std::vector<framepeer::Step> script;
    std::vector<std::string> words;
    auto flush = [&]() {
        if (words.empty()) return true;
        framepeer::Step s;
        if (!framepeer::parse_step(words, &s)) return false;
        script.push_back(s);
        words.clear();
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        if (w == ",") {
            if (!flush()) return fprintf(stderr, "framepeer: bad step\n"), 2;
        } else {
            words.push_back(w);
        }
    }
    if (!flush()) return fprintf(stderr, "framepeer: bad step\n"), 2;
    framepeer::Peer peer(script);
    if (peer.port() == 0) return fprintf(stderr, "framepeer: no port\n"), 1;
    printf("port %u\n", peer.port());
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
