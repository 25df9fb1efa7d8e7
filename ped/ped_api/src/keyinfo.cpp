// Key types of the requests: the store each maps to and the slots the API allows.
#include "ped_api/ped_api.h"

#include "ped_core/ped_err.h"

extern "C" int iGetPedKeyInfo(int type, int *storeType, int *slots) {
    struct Row {
        int type, store, slots;
    };
    static const Row kRows[] = {
        {1, 1, 1},     {2, 2, 100},   {3, 3, 100},   {4, 4, 100},   {5, 5, 100},   {6, 6, 100},
        {16, 16, 100}, {17, 17, 100}, {32, 32, 100}, {35, 35, 100}, {36, 36, 100}, {37, 32, 100},
        {38, 38, 100}, {39, 39, 10},  {40, 40, 100}, {81, 81, 40},
    };
    for (const Row &r : kRows)
        if (r.type == type) {
            if (storeType) *storeType = r.store;
            if (slots) *slots = r.slots;
            return 0;
        }
    return ERR_PED_KEY_TYPE_ERR;
}
