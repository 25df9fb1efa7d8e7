// Runs the installer's start-up and prints the three settings it leaves.
#include <stdio.h>

#include "installer/program.h"
#include "installer/sign.h"

int main() {
    installer_startup();
    printf("debug %u security %d verify_lib %d\n", drovak_debug_level, security_level,
           verify_lib_en);
    return 0;
}
