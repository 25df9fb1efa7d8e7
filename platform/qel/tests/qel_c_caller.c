/* A C program on the shared library libqel.so: the public header compiles as C and every call
 * used here resolves from the shared library by its plain name. The library is not opened, so
 * each call gives its closed-library answer. Exit status: the number of wrong answers. */
#include <stdio.h>

#include "qel/qel.h"

static int check(const char *what, int got, int want) {
    if (got == want) return 0;
    fprintf(stderr, "%s: %d, expected %d\n", what, got, want);
    return 1;
}

int main(void) {
    int bad = 0;
    bad += check("QelHasKey", QelHasKey(), QEL_ERR_NOT_OPEN);
    bad += check("QelGetKey", QelGetKey(), QEL_ERR_NOT_OPEN);
    bad += check("QelWaitIdle", QelWaitIdle(1), QEL_ERR_NOT_OPEN);
    bad += check("QelIsActive", QelIsActive(), 0);
    bad += check("QelRootCanvas", QelRootCanvas() == NULL, 1);
    bad += check("QelStatusbarCanvas", QelStatusbarCanvas() == NULL, 1);
    QelClearKey();
    QelClose();
    return bad;
}
