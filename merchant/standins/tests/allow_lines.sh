#!/usr/bin/env bash
# Each line of the merchant block of scripts/device-link.allow names the stand-in file it waits
# on, "(<file>.cpp)"; the line must match a name that file's object defines. A line whose file was
# deleted, or that names something no stand-in defines, fails here. The block's heading must be
# there (else nothing would be checked); the block itself may be empty.
#   allow_lines.sh ALLOW_FILE NM OBJECT...      (objects may also come as one ';'-separated list)
set -euo pipefail
allow="$1" nm="$2"
shift 2
objects=()
for arg in "$@"; do
    IFS=';' read -r -a part <<<"$arg"
    objects+=("${part[@]}")
done
status=0
checked=0
heading='^# The merchant application (merchant_app_linkprobe)'
if ! grep -q "$heading" "$allow"; then
    echo "no merchant block in $allow" >&2
    exit 1
fi
while IFS= read -r line; do
    regex="$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' <<<"$line")"
    [[ -z "$regex" ]] && continue
    file="$(sed -n 's/.*#.*(\([a-z_]*\)\.cpp).*/\1/p' <<<"$line")"
    obj=""
    for o in "${objects[@]}"; do
        [[ "$(basename "$o")" == "$file.cpp.o" ]] && obj="$o"
    done
    if [[ -z "$file" || -z "$obj" ]]; then
        echo "no stand-in file for: $line" >&2
        status=1
        continue
    fi
    # The whole symbol list first: grep -q stops reading at its first match, and the writer's
    # broken pipe would fail the pipeline.
    symbols="$("$nm" --defined-only "$obj" | awk '$2 ~ /[A-Z]/ { print $3 }')"
    if ! grep -Eq "$regex" <<<"$symbols"; then
        echo "$file.cpp defines nothing of: $regex" >&2
        status=1
    fi
    checked=$((checked + 1))
done < <(sed -n "/$heading/,\$p" "$allow" | grep -v '^#' || true)
[[ $status -eq 0 ]] && echo "allow_lines: $checked merchant lines, each matched by its stand-in file"
exit $status
