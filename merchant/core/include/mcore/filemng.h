/* The data-file calls the utilities use. */
#pragma once

/* The transaction serial number in memory: six decimal digits and a zero byte. */
extern char *_TransSerial;

/* Writes the 7-byte serial record to F3.DAT. 1 when every byte was written, else 0. */
int fileMng_UpdateTrnSerial(const char *record);
