#!/usr/bin/env bash
# Prints the include edges between folders ("from -> to  N") and fails when one runs sideways or
# up the layers below, or names a folder the table does not place: with every edge running down,
# the folders cannot include each other in a circle.
#   scripts/include-layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# A folder's layer; an edge must run to a strictly lower layer. The implementations of the
# platform interfaces stand beside the logic, which never includes them.
layer() {
    case "$1" in
        platform | records) echo 0 ;;
        masking) echo 1 ;;
        platform/linux | platform/qt | platform/headless) echo 2 ;;
        agents | memory | pressure | scanner | terminator) echo 2 ;;
        collection | commands) echo 3 ;;
        menu) echo 4 ;;
        menubar) echo 5 ;;
        app | exporter | top) echo 6 ;;
        tests) echo 7 ;;
        # The fuzzers and benchmarks hold the fast paths to the references in tests/support.
        bench | fuzz) echo 8 ;;
        *) echo "" ;;
    esac
}

# Edges the layers would allow but the house does not: the exporter and orvex-menu read the
# sample, never the tray's controller or the screenless desktop; the exporter needs no menu.
forbidden() {
    case "$1 -> $2" in
        "exporter -> menubar" | "exporter -> menu" | "exporter -> platform/headless") return 0 ;;
        "app -> platform/headless") return 0 ;;
        *) return 1 ;;
    esac
}

# Tests, benchmarks and fuzzers are one folder each: they may include anything below them.
unit() {
    case "$1" in
        tests | tests/*) echo tests ;;
        *) echo "$1" ;;
    esac
}

edges=$(
    find . -path './build*' -prune -o -path './.*' -prune -o \
        -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's#^\./##' | sort |
        while read -r file; do
            dir=$(dirname "$file")
            sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file" |
                while read -r included; do
                    # As the compiler looks: beside the file, then from the top, then from tests/.
                    if [ -e "$dir/$included" ]; then
                        target=$(dirname "$dir/$included")
                    elif [ -e "$included" ]; then
                        target=$(dirname "$included")
                    elif [ -e "tests/$included" ]; then
                        target=tests
                    else
                        echo "unresolved $file $included"
                        continue
                    fi
                    target=$(realpath -m --relative-to=. "$target")
                    from=$(unit "$dir")
                    to=$(unit "$target")
                    [ "$from" = "$to" ] || echo "$from -> $to"
                done
        done | sort | uniq -c | awk '{ $1 = $1; n = $1; $1 = ""; print substr($0, 2) "  " n }'
)

status=0
while read -r line; do
    [ -n "$line" ] || continue
    printf '%s\n' "$line"
    case "$line" in
        unresolved*)
            status=1
            continue
            ;;
    esac
    from=${line%% -> *}
    rest=${line#* -> }
    to=${rest%%  *}
    lf=$(layer "$from")
    lt=$(layer "$to")
    if [ -z "$lf" ] || [ -z "$lt" ]; then
        echo "  folder without a layer: add it to the table in $0" >&2
        status=1
    elif [ "$lf" -le "$lt" ]; then
        echo "  runs sideways or up: $from (layer $lf) includes $to (layer $lt)" >&2
        status=1
    elif forbidden "$from" "$to"; then
        echo "  not allowed: $from includes $to" >&2
        status=1
    fi
done <<<"$edges"
exit "$status"
