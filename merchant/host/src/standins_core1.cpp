// Stand-ins for the message object and the card data; see mhost/standins_core1.h.
#include "mhost/standins_core1.h"

#include <stdlib.h>
#include <string.h>

// Keeps each message field as a heap copy with a bit in the bitmap. SetField stores both, HasField
// and ISO_FieldData go by the bit, and ISO_FreeMem drops both.
char Track2[80];

int HasField(const IsoMessage *msg, int field) {
    if (!msg || field < 1 || field > 128) return 0;
    // Field 1 is the top bit of byte 0; field 11 is in byte 1, shifted right by 5.
    return (msg->bitmap[(field - 1) / 8] >> (7 - (field - 1) % 8)) & 1;
}

int SetField(IsoMessage *msg, int field, const unsigned char *data, int len) {
    if (!msg || field < 1 || field > 128 || len < 0) return -1;
    // An empty field still gets one byte, so null can only mean that memory ran out.
    unsigned char *copy = static_cast<unsigned char *>(malloc(len > 0 ? static_cast<size_t>(len) : 1));
    if (!copy) return -1;
    if (len) memcpy(copy, data, static_cast<size_t>(len));
    // The old buffer goes only after the copy is made, so data may point into it. The message must
    // start zeroed, or this frees a stray pointer.
    free(msg->field[field].data);
    msg->field[field].data = copy;
    msg->field[field].len = len;
    msg->bitmap[(field - 1) / 8] |= static_cast<unsigned char>(0x80 >> ((field - 1) % 8));
    return 0;
}

void ISO_FreeMem(IsoMessage *msg) {
    if (!msg) return;
    for (auto &f : msg->field) {
        free(f.data);
        f.data = nullptr;
        f.len = 0;
    }
    memset(msg->bitmap, 0, sizeof msg->bitmap);
}

int ISO_FieldData(const IsoMessage *msg, int field, const unsigned char **data) {
    *data = nullptr;
    if (!HasField(msg, field)) return 0;
    *data = msg->field[field].data;
    return msg->field[field].len;
}
