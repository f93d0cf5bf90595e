#!/usr/bin/env bash
# The layers of src/ depend downward only: a file may include its own layer's headers and those
# of the layers below it, never one above. Prints every include that breaks the order.
set -u
src="$(cd "$(dirname "$0")/../../src" && pwd)"
order=(base engine files evolution classifier apps)
rank() { local i; for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && echo "$i" && return; done; echo -1; }
bad=0
for dir in "$src"/*/; do
    layer=$(basename "$dir")
    r=$(rank "$layer")
    if [ "$r" -lt 0 ]; then echo "src/$layer: not a known layer"; bad=1; continue; fi
    [ -f "$dir/README.md" ] || { echo "src/$layer: no README.md saying what it owns"; bad=1; }
    for f in "$dir"*.h "$dir"*.cpp; do
        [ -f "$f" ] || continue
        while read -r inc; do
            case "$inc" in */*) ;; *) echo "${f#$src/}: includes \"$inc\" without its layer"; bad=1; continue ;; esac
            to=${inc%%/*}
            t=$(rank "$to")
            if [ "$t" -lt 0 ] || [ "$t" -gt "$r" ]; then
                echo "${f#$src/}: includes $inc from a layer above ($layer)"; bad=1
            fi
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f")
    done
done
ls "$src"/*.cpp "$src"/*.h >/dev/null 2>&1 && { echo "src/: files outside the layers"; bad=1; }
[ "$bad" = 0 ] && echo "layers: every include points down"
exit "$bad"
