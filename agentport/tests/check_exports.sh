#!/bin/sh
# Usage: check_exports.sh NM READELF LIBAGENTPORT LIST VARIANT
# The adapter exports exactly the names of its list, its soname is libagentport.so.3, and it shares
# no exported name with the key-management variant library it loads beside it.
nm="$1"; readelf="$2"; lib="$3"; list="$4"; variant="$5"; status=0
got=$("$nm" -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
want=$(grep -v '^#' "$list" | sort -u)
if [ "$got" != "$want" ]; then
    echo "$lib exports differ from $list:"
    echo "$want" | while read -r n; do echo "$got" | grep -x "$n" >/dev/null || echo "  missing $n"; done
    echo "$got" | while read -r n; do echo "$want" | grep -x "$n" >/dev/null || echo "  extra $n"; done
    status=1
fi
soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = "libagentport.so.3" ] || { echo "soname is '$soname'"; status=1; }
kms=$("$nm" -D --defined-only "$variant" | awk '{print $NF}' | sort -u)
for n in $got; do
    if echo "$kms" | grep -x "$n" >/dev/null; then echo "exported by both libraries: $n"; status=1; fi
done
exit $status
