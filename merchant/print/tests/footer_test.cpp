#include "prnfix.h"
