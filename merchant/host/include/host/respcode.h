/* Response codes of field 39: result class and the bilingual message. */
#ifndef HOST_RESPCODE_H
#define HOST_RESPCODE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The class of each code 0 to 96 (0 approved, 1 transient, 2 final); 97 and above are class 2. */
extern const unsigned char RSPMap[97];

/* The code's number: (first & 0x0F) * 10 + (second & 0x0F), as an unsigned byte. */
unsigned char Txn_ResponseNumber(const char *code);

/* Each writes the message (Windows-1256 or English by _TerminalLanguage, NUL-terminated, at most
 * 36 bytes) into msg and returns the class. */
int Txn_TransResponse(const char *code, char *msg);
int Txn_QuilletTransResponse(const char *code, char *msg);
int Txn_WalletTransResponse(const char *code, char *msg);
/* The "Protocol 1" result: 0 for 00, 1 for 68, 5 for 84, 100 for 34, 101 for 55, else 150. */
int Txn_TLVResponse(const char *code);

#ifdef __cplusplus
}
#endif

#endif
