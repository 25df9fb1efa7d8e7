// ftk_input_probe NODE OUT COUNT: opens an input node, touches OUT.ready, reads COUNT records and
// writes "type code value" lines to OUT.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ftk/sim_input.h"
#include "syscore/devio.h"

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    int fd = dev_open(argv[1], O_RDONLY);
    if (fd < 0) return 3;
    std::string ready = std::string(argv[2]) + ".ready";
    FILE *r = fopen(ready.c_str(), "w");
    if (r) fclose(r);
    FILE *out = fopen(argv[2], "w");
    if (!out) return 4;
    for (int n = atoi(argv[3]); n > 0;) {
        FtkInputRecord recs[8];
        ssize_t got = dev_read(fd, recs, sizeof recs);
        if (got <= 0) return 5;
        for (size_t i = 0; i < (size_t)got / sizeof recs[0] && n > 0; i++, n--)
            fprintf(out, "%d %d %d\n", recs[i].type, recs[i].code, recs[i].value);
    }
    fclose(out);
    return 0;
}
