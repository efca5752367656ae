#!/usr/bin/env bash
# A plug-in binary defines no dynamic symbol but its entry points: usage BINARY ENTRY_POINT...
# Lists what the binary exports (nm -D --defined-only) and fails on any symbol not named, and on a named
# entry point that is missing.
set -euo pipefail
binary="$1"
shift
[ -f "$binary" ] || { echo "no binary at $binary"; exit 1; }

exported=$(nm -D --defined-only "$binary" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u)
echo "$(echo "$exported" | grep -c . || true) dynamic symbols defined by $binary:"
echo "$exported" | sed 's/^/    /'

status=0
for entry in "$@"; do
    if ! echo "$exported" | grep -qx "$entry"; then
        echo "missing entry point: $entry"
        status=1
    fi
done
extra=$(echo "$exported" | grep -vxF -f <(printf '%s\n' "$@") || true)
if [ -n "$extra" ]; then
    echo "exported beyond the entry points ($(echo "$extra" | wc -l)):"
    echo "$extra" | c++filt | sed 's/^/    /'
    status=1
fi
exit $status
