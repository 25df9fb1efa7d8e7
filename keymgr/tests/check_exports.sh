#!/bin/sh
# Usage: check_exports.sh NM LIBKEYMGR LIST VARIANT VARIANT_LIST LIBKESTRUM
# Each key-management library exports exactly the names of its list; the management library and
# libkeymgr export no name in common (a process may load both).
nm="$1"; status=0
exports() { "$nm" -D --defined-only "$1" | awk '{print $NF}' | sort -u; }
check() {
    got=$(exports "$1"); want=$(sort -u "$2")
    if [ "$got" != "$want" ]; then
        echo "$1 exports differ from $2:"
        echo "$want" | while read -r n; do echo "$got" | grep -x "$n" >/dev/null || echo "  missing $n"; done
        echo "$got" | while read -r n; do echo "$want" | grep -x "$n" >/dev/null || echo "  extra $n"; done
        status=1
    fi
}
check "$2" "$3"
check "$4" "$5"
kms=$(exports "$2")
for n in $(exports "$6"); do
    if echo "$kms" | grep -x "$n" >/dev/null; then echo "exported by both libraries: $n"; status=1; fi
done
exports "$4" | grep -x g_TypecWritePukFlag >/dev/null || { echo "variant lacks g_TypecWritePukFlag"; status=1; }
for sym in KmsRemoteLoadAppCert CheckInputParams KmsDownloadKeyV2Process KmsDownloadCertProcess gKmsCustCertCN \
           KmsRemoteLoadKey KestrumSSLStart KmsCommConnect KmsCommSendPack KmsCommRecvPack KmsCommReset \
           KmsCommExitClose KmsReleaseSSL ssl ctx; do
    if exports "$4" | grep -x "$sym" >/dev/null; then echo "variant exports $sym"; status=1; fi
done
exit $status
