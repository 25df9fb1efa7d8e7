/* Flat TLV buffers of ISO 8583 field 121: elements of a one-byte tag, a one-byte length L and L
 * value bytes, end to end, in a buffer whose length fits in one byte. The functions work on one
 * level; a value may itself be such a buffer. The messages built on them: the receipt-print
 * configuration the switch sends, the receipt-print result the terminal reports, and the
 * terminal information it sends with its requests. 1 means success or found, 0 failure or not
 * found. */
#pragma once

#include <stdint.h>

#include "core/smallsvc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most a buffer (and so an element) may hold: a value is at most 253 bytes. */
extern const uint8_t gs_ucMaxBufferLen;

/* 1 when every element lies inside the length bytes. Nothing at or past length is read. */
int TLV_CheckTlvBufferValidation(const unsigned char *buffer, int length);
/* The first element with the tag (the elements after it are not examined). */
int TLV_FindTagInBuffer(const unsigned char *buffer, int length, int tag);
int TLV_GetTagBufferLen(const unsigned char *buffer, int length, int tag, int32_t *out_length);
/* The value (no NUL added) to destination, which holds 255 bytes, and its length. */
int TLV_GetTagBuffer(const unsigned char *buffer, int length, int tag, unsigned char *destination,
                     int32_t *out_length);
/* One element at out (tag 1 to 255, length 1 to 253), its size in *out_length. */
int TLV_GenerateTlvBuffer(int tag, int length, const unsigned char *value, unsigned char *out, uint8_t *out_length);
/* One element appended at buffer + *buffer_length; refused, the buffer unchanged, when the total
 * would pass 255. */
int TLV_AddToTlvBuffer(int tag, int length, const unsigned char *value, unsigned char *buffer,
                       uint8_t *buffer_length);

/* One receipt's pair from a buffer holding 0xB1 > 0x81, 0x82: a value byte of 0, 1 or 2 replaces
 * the pair's byte; no 0xB1 leaves the pair as it was (1). */
int TLV_GetPrintReceiptConfig(const unsigned char *buffer, int length, uint8_t *pair);
/* The configuration from 0x73 > 0x68 (customer) and 0x69 (merchant); no 0x73 gives 0. */
int TLV_GetPrintTrnReceiptConfig(const unsigned char *buffer, int length, ReceiptPrintConfig *config);
/* The 29-byte result message: 0x00, then 0x73 > 0x68, 0x69 > 0xB1 > 0x81, 0x82, 0x83. */
int TLV_PrintReceiptResultTlvBuffer(const ReceiptPrintResult *result, unsigned char *out, int32_t *out_length);
/* The terminal information 0x74 > 0xB1 > 0xA1 > the elements 0x81 to 0x90; out holds 256 bytes.
 * 0 when the elements take more than 249 bytes. */
int TLV_GetTerminalGeneralInfoTlvBuffer(unsigned char *out, int32_t *out_length);

#ifdef __cplusplus
}
#endif
