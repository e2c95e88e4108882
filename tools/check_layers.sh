#!/usr/bin/env bash
# Checks that includes under src/ point down the layers only. Layers, bottom
# to top (folders of one layer may include each other):
#   platform                      DOS, BIOS and hardware services (host, simulator)
#   base                          text, DOS calls, key words, colours, data-file records, transfer buffer
#   serial                        serial driver and timer service
#   screen                        text screen, terminal output, windows, editor, status line
#   session setup transfer dial   the subsystems
#   core                          start-up, the main loop, the command table and F1 menu
# The host's main.cpp starts the program and so stands above all of them.
# Usage: check_layers.sh [ROOT]  (the tree holding src/; default: this repository)
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

rank_of() {
    case $1 in
        platform) echo 0 ;;
        base) echo 1 ;;
        serial) echo 2 ;;
        screen) echo 3 ;;
        session|setup|transfer|dial) echo 4 ;;
        core) echo 5 ;;
        *) echo "" ;;
    esac
}

status=0
while IFS= read -r -d '' file; do
    rel=${file#"$root"/src/}
    folder=${rel%%/*}
    if [ "$rel" = platform/host/main.cpp ]; then
        rank=6
    else
        rank=$(rank_of "$folder")
    fi
    if [ -z "$rank" ]; then
        echo "src/$rel: folder $folder has no place in the layers (tools/check_layers.sh)"
        status=1
        continue
    fi
    while IFS=: read -r line target; do
        target_folder=${target%%/*}
        [ "$target_folder" = "$target" ] && continue     # same folder, no path
        target_rank=$(rank_of "$target_folder")
        if [ -z "$target_rank" ]; then
            echo "src/$rel:$line: includes \"$target\", which is in no layer"
            status=1
        elif [ "$target_rank" -gt "$rank" ]; then
            echo "src/$rel:$line: includes \"$target\": $target_folder is above $folder"
            status=1
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(find "$root/src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

[ $status -eq 0 ] && echo "layers: every include under src/ points down"
exit $status
