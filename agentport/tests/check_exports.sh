#!/bin/sh
# Usage: check_exports.sh NM READELF LIBAGENTPORT LIST
# The adapter exports exactly the names of its list, and its soname is libagentport.so.3.
nm="$1"; readelf="$2"; lib="$3"; list="$4"; status=0
got=$("$nm" -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
want=$(grep -v '^#' "$list" | sort -u)
if [ "$got" != "$want" ]; then
    echo "$lib exports differ from $list:"
    echo "$want" | while read -r n; do echo "$got" | grep -qx "$n" || echo "  missing $n"; done
    echo "$got" | while read -r n; do echo "$want" | grep -qx "$n" || echo "  extra $n"; done
    status=1
fi
soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = "libagentport.so.3" ] || { echo "soname is '$soname'"; status=1; }
exit $status
