/*
 * Passes the process arguments to installer_main and returns its result unchanged.
 */
#include "installer/program.h"

int main(int argc, char **argv) {
    return installer_main(argc, argv);
}
