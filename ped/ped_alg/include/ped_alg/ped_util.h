// Byte, text and time utilities of the PIN-entry daemon: the CRC-32 of every key record, hex and
// BCD conversions, byte-order helpers, key-parity bits, the delimited-field reader, the BCD clock,
// the serial number and the start of a child program.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CRC-32, polynomial 0x04C11DB7, MSB first, no reflection, caller's start value, no final XOR.
uint32_t CalcCRC(const unsigned char *data, int len, uint32_t start);
// CRC-16, polynomial 0x1021, MSB first, caller's start value, no final XOR.
uint16_t CalcCRC16(const unsigned char *data, int len, uint16_t start);
// CRC-32 of ISO-HDLC (reflected 0xEDB88320, start 0xFFFFFFFF, final complement).
uint32_t CalcCRC32Std(const unsigned char *data, int len);
unsigned char ucCalcLrc(const unsigned char *data, int len);

void HexToAsc(const unsigned char *data, int len, char *out);
void AscToHex(const char *text, int len, unsigned char *out);
void AscToBcd(unsigned char *out, const char *text, int len);
unsigned char ucIntToBcd(int value);
void vStrToUpper(char *text);
int iBufToUpper(char *buf, int len);
// XORs len bytes of data into buf; len above capacity gives -301.
int iStrXor(int capacity, unsigned char *buf, int len, const unsigned char *data);

uint32_t GetU32BE(const unsigned char *p);
uint32_t GetU32LE(const unsigned char *p);
int32_t GetI32LE(const unsigned char *p);
uint16_t GetU16LE(const unsigned char *p);
uint32_t GetU24BE(const unsigned char *p);
void PutU32BE(uint32_t v, unsigned char *out);
void PutU16BE(uint16_t v, unsigned char *out);
// The 21-bit DUKPT transaction counter into 3 bytes.
void PutKsnCounter(uint32_t counter, unsigned char *out);

// 0 when every byte has odd parity, else -302.
int iCheckKeyParity(int len, const unsigned char *data);
void vSetOddParity(unsigned char *buf, int len);
void vShiftLeft1(unsigned char *buf, int len);
void vShiftRight1(unsigned char *buf, int len);
int iLowestSetBit(uint32_t value, uint32_t *out_bit, int *out_pos);
int iKeyLen2Type(int len);
int iKeyType2Len(int key_type);

// Field number index (from 0) of text split at delimiter, blanks trimmed, into out (capacity
// bytes including the terminator). Returns the field length; -1 when the text has fewer fields or
// the field does not fit (out is then empty when capacity allows).
int iGetDelimField(int index, char *out, int capacity, const char *text, char delimiter);

// Local time as 8 BCD bytes: century, year, month, day, hour, minute, second, weekday (1 Sunday).
void vGetSysTimeBcd(unsigned char *out);
// The serial number (property "ro.fac.sn") into out (at least 92 bytes); -1 when unset or empty.
int iGetSN(char *out);

// Runs file with argv through the search path and waits; the child's exit code, -1003 when no
// child could be started.
int PEDExecvp(const char *file, char *const argv[]);

#ifdef __cplusplus
}
#endif
