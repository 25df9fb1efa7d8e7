// Stand-in video player: records its argument vector under the terminal root and exits with the
// status the test chose (see ../CMakeLists.txt).
#include <stdio.h>
#include <stdlib.h>

#include <string>

int main(int argc, char **argv) {
    const char *root = getenv("TERMINAL_ROOT");
    std::string base = std::string(root ? root : ".") + "/sim/";
    if (FILE *log = fopen((base + "player.log").c_str(), "a")) {
        for (int i = 0; i < argc; ++i)
            fprintf(log, "%s\"%s\"", i ? " " : "", argv[i]);
        fputc('\n', log);
        fclose(log);
    }
    int status = 0;
    if (FILE *f = fopen((base + "player.status").c_str(), "r")) {
        if (fscanf(f, "%d", &status) != 1) status = 0;
        fclose(f);
    }
    return status;
}
