#!/bin/sh
# The variant's code defines none of the ECDH and certificate dispatch, key-v2 and certificate steps and flows; libkeymgr's defines all.
# Usage: check_variant_symbols.sh NM LIBKMS LIBKMS_ZQ
nm="$1"; full="$2"; variant="$3"
status=0
for sym in Common_PedRkiGenDevCsr Common_PedRkiWriteDevAuthKey Common_PedRkiGenEcdhDevKey \
           Common_PedRkiMakeEcdhKey KmsExPedRkiGenEcdhDevKey KmsExPedRkiMakeEcdhKey \
           KmsDownloadKeyV2PhaseOne KmsDownloadKeyV2PhaseTwo KmsDownloadKeyV2Process \
           KmsDownloadCertPhaseOne KmsDownloadCertPhaseTwo KmsDownloadCertProcess CheckInputParams \
           KmsRemoteLoadAppCert gKmsCustCertCN KmsRemoteLoadKey KestrumSSLStart KmsCommConnect \
           KmsCommSendPack KmsCommRecvPack KmsCommExitClose KmsReleaseSSL POSSSL_verify_callback; do
    if "$nm" -g --defined-only "$variant" | grep -w "$sym" >/dev/null; then
        echo "variant defines $sym"; status=1
    fi
    if ! "$nm" -g --defined-only "$full" | grep -w "$sym" >/dev/null; then
        echo "libkeymgr's code lacks $sym"; status=1
    fi
done
for sym in g_TypecWritePukFlag; do
    "$nm" -g --defined-only "$variant" | grep -w "$sym" >/dev/null || { echo "variant lacks $sym"; status=1; }
    if "$nm" -g --defined-only "$full" | grep -w "$sym" >/dev/null; then echo "libkeymgr defines $sym"; status=1; fi
done
for sym in gTypeC_Baudrate Common_PedRkiOpen KmsExPedRkiUnBind TypeA_UnpackData TypeC_SetBaudRate; do
    for lib in "$full" "$variant"; do
        "$nm" -g --defined-only "$lib" | grep -w "$sym" >/dev/null || { echo "$lib lacks $sym"; status=1; }
    done
done
exit $status
