/* Result codes of the platform's OS-service calls. Callers translate them through fixed tables,
 * so every stand-in returns exactly these numbers. */
#ifndef KORVA_ERR_H
#define KORVA_ERR_H

#define ERR_OS_OK 0
#define ERR_OS_BAD_ARG (-1003)       /* bad argument; also an expired or never-started timer */
#define ERR_OS_NOT_SUPPORTED (-1004) /* port or slot not supported */
#define ERR_OS_BUSY (-1005)          /* busy; device cannot be opened */
#define ERR_OS_NOT_OPEN (-1006)      /* device not open */
#define ERR_OS_NO_PRIVILEGE (-1007)  /* caller not privileged; access refused */
#define ERR_OS_OUT_OF_RANGE (-1009)  /* reading out of range */
#define ERR_OS_TRANSFER (-1013)      /* transfer error */
#define ERR_OS_INTERNAL (-1014)      /* internal failure; service not reachable */
#define ERR_OS_UNSUPPORTED (-1015)   /* not supported; a kernel file is missing */
#define ERR_OS_FILE_MISSING (-1019)  /* file missing */
#define ERR_OS_NO_FONT (-1008)      /* font not open or not found */
#define ERR_OS_BATTERY_LOW (-1024)  /* battery too low for the device */
#define ERR_OS_SIGNATURE (-2204)     /* signature not verified */
#define ERR_OS_PM_REFUSED (-2207)    /* the power manager refused */
/* The smart-card layer (-2800 to -2880). */
#define ICC_ERR_NO_CARD (-2800)
#define ICC_ERR_NOT_ACTIVE (-2801)
#define ICC_ERR_TS (-2802)
#define ICC_ERR_TIMEOUT (-2803)
#define ICC_ERR_TCK (-2804)
#define ICC_ERR_ATR_TS (-2810)
#define ICC_ERR_ATR_TA1 (-2811)
#define ICC_ERR_ATR_PROTOCOL (-2812)
#define ICC_ERR_ATR_TA2 (-2813)
#define ICC_ERR_ATR_TB1 (-2814)
#define ICC_ERR_ATR_TB2 (-2815)
#define ICC_ERR_ATR_TC2 (-2816)
#define ICC_ERR_ATR_TD2 (-2817)
#define ICC_ERR_ATR_IFSC (-2818)
#define ICC_ERR_ATR_BWI_CWI (-2819)
#define ICC_ERR_ATR_TC3 (-2820)
#define ICC_ERR_ATR_TD_ORDER (-2821)
#define ICC_ERR_PPSS (-2830)
#define ICC_ERR_PPS_PROTOCOL (-2831)
#define ICC_ERR_PCK (-2832)
#define ICC_ERR_T0_PARAM (-2840)
#define ICC_ERR_T0_SW1 (-2842)
#define ICC_ERR_T1_PARAM (-2850)
#define ICC_ERR_T1_NO_BLOCK (-2851)
#define ICC_ERR_T1_BROKEN (-2852)
#define ICC_ERR_T1_RETRIES (-2853)
#define ICC_ERR_T1_LRC (-2854)
#define ICC_ERR_T1_NAD (-2855)
#define ICC_ERR_T1_LEN (-2856)
#define ICC_ERR_T1_PROTOCOL (-2857)
#define ICC_ERR_T1_SBLOCK (-2858)
#define ICC_ERR_T1_IFS (-2859)
#define ICC_ERR_T1_ABORT (-2860)
#define ICC_ERR_ATR_ARG (-2880)
/* The magnetic-stripe reader. */
#define ERR_MSR_NO_SWIPE (-3300)     /* no swipe waits to be read */
/* USB ports (the barcode reader of port 13). */
#define ERR_PORT_UNPLUGGED (-3403)   /* the device went away */
#define ERR_PORT_SHORT_READ (-3418)  /* the waiting message is longer than the read asks for */
/* The thermal printer. */
#define ERR_PRN_BUSY (-3701)         /* printer busy */
#define ERR_PRN_PAPER_OUT (-3702)    /* out of paper */
/* The contactless reader. */
#define PICC_ERR_STILL_THERE (-2901) /* the card is still in the field */
#define PICC_ERR_NO_AUTH (-2906)     /* block not authenticated (or not allowed by its access bits) */
#define PICC_ERR_WRONG_KEY (-2907)   /* authentication failed; the card halts */
#define PICC_ERR_VALUE (-2908)       /* not a value block, or the value overflows */
#define PICC_ERR_TIMEOUT (-2910)     /* the card did not answer */
#define PICC_ERR_ARG (-2951)         /* bad argument */
#define PICC_ERR_NOT_OPEN (-2952)    /* the reader is not open */
#define PICC_ERR_NO_CARD (-2953)     /* no card in the field */
#define PICC_ERR_MULTI (-2954)       /* more than one card in the field */
#define PICC_ERR_ACTIVATE (-2955)    /* the card did not take the activation */
/* The network. */
#define ERR_NET_GENERAL (-1001)      /* network failure */
#define ERR_NET_NO_ADDRESS (-1012)   /* the interface has no address */
#define ERR_NET_TIMEOUT_ANSWER (-1016)
#define ERR_NET_SOCKET (-3305)
#define ERR_NET_NOT_FOUND (-3307)
#define ERR_NET_ROUTE (-3308)
#define ERR_NET_3309 (-3309)
#define ERR_NET_LOGGED_OUT (-3310)
#define ERR_NET_3311 (-3311)
#define ERR_NET_DHCP_RUNNING (-3314)
#define ERR_NET_3315 (-3315)
#define ERR_NET_3316 (-3316)
#define ERR_NET_3318 (-3318)
/* The dial-up modem. */
#define ERR_MODEM_GENERAL (-3100)
#define ERR_MODEM_NO_LINE (-3101)    /* no line */
#define ERR_MODEM_LINE_USED (-3102)  /* line in use */
#define ERR_MODEM_3103 (-3103)
#define ERR_MODEM_NO_ANSWER (-3104)  /* no answer */
#define ERR_MODEM_BUSY (-3105)       /* busy */
#define ERR_MODEM_NO_TONE (-3106)    /* no dial tone */
#define ERR_MODEM_3144 (-3144)
#define ERR_MODEM_3185 (-3185)
#define ERR_MODEM_3187 (-3187)
#define ERR_MODEM_3211 (-3211)
#define ERR_MODEM_3212 (-3212)
#define ERR_MODEM_DIALLING (-3216)   /* still dialling */
#define ERR_MODEM_POWER_OFF (-3220)  /* the modem is switched off */
#define ERR_MODEM_3705 (-3705)
#endif
