/* The terminal clock as the merchant application reads it. */
#pragma once

/* Writes the current date-time as six BCD bytes: year minus 2000, month, day, hour, minute,
 * second. */
void VqGetTime(unsigned char *bcd);
