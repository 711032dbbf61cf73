#!/usr/bin/env bash
# Checks every #include of the product's layers against the layer matrix: a
# layer includes only itself and the layers it declares below it (and theirs).
#   app -> package -> flash -> nand -> platform
#   package and ui -> archive -> platform; flash -> archive; ui -> resources
# Above platform/ only its API headers (platform/*.h) are seen, never a back
# end; a back end (platform/<name>/) implements the API and may use platform/sim.
# tools/, tests/ and bench/ may include everything; nothing includes them.
# Every include of a project header is written from the source root, so the
# first folder names its layer.
# Usage: check_layers.sh SOURCE_ROOT
set -euo pipefail
root="${1:?usage: check_layers.sh SOURCE_ROOT}"
cd "$root"

# The layers each layer declares (direct); the closure is computed below.
declare -A declared=(
    [app]="package ui resources flash nand archive platform"
    [package]="flash ui"
    [flash]="nand archive"
    [nand]="platform"
    [ui]="archive resources"
    [archive]="platform"
    [resources]="platform"
    [platform]=""
    [platform/sim]="platform"
    [platform/host]="platform platform/sim"
    [platform/win32]="platform platform/sim"
)
# Folders that may include any layer and that no layer may include.
unlayered="tools tests bench"
# The entry starts the back end's run until the build chooses it.
entry_exception="app/main/"

closure() {
    local seen=" $1 " todo="${declared[$1]:-}" next
    while [ -n "${todo// /}" ]; do
        next=""
        for l in $todo; do
            case "$seen" in *" $l "*) continue ;; esac
            seen+="$l "
            next+=" ${declared[$l]:-}"
        done
        todo="$next"
    done
    echo "$seen"
}

# The layer a path belongs to (a path from the source root).
layer_of() {
    local path="$1" top="${1%%/*}"
    if [ "$top" = platform ]; then
        local rest="${path#platform/}"
        if [ "$rest" != "${rest#*/}" ]; then
            echo "platform/${rest%%/*}"
            return
        fi
    fi
    echo "$top"
}

failures=0
report() {
    echo "$1" >&2
    failures=$((failures + 1))
}

# Any folder with C++ sources must be a declared layer or an unlayered one.
for dir in */; do
    dir="${dir%/}"
    case " $unlayered cmake docs scripts " in *" $dir "*) continue ;; esac
    # Build folders (build/, build-asan/, ...) hold generated sources.
    case "$dir" in build | build-*) continue ;; esac
    [ -n "$(find "$dir" -name '*.cpp' -o -name '*.h' | head -n 1)" ] || continue
    if [ -z "${declared[$dir]+x}" ]; then
        report "$dir/: a folder of C++ sources that is no declared layer (add it to $0)"
    fi
done
for dir in platform/*/; do
    [ -d "$dir" ] || continue
    dir="${dir%/}"
    if [ -z "${declared[$dir]+x}" ]; then
        report "$dir/: a platform folder that is no declared back end (add it to $0)"
    fi
done

while IFS= read -r file; do
    from="$(layer_of "$file")"
    allowed="$(closure "$from")"
    while IFS=: read -r line text; do
        target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")"
        if [ ! -f "$target" ]; then
            report "$file:$line: #include \"$target\": not a header from the source root"
            continue
        fi
        to="$(layer_of "$target")"
        case " $unlayered " in *" ${target%%/*} "*)
            report "$file:$line: #include \"$target\": product code never includes ${target%%/*}/"
            continue ;;
        esac
        case "$allowed" in *" $to "*) continue ;; esac
        if [ "${file#"$entry_exception"}" != "$file" ] && [ "${to#platform/}" != "$to" ]; then
            continue
        fi
        below="$(sed -E 's/^ *[^ ]+ *//; s/ +$//' <<<"$allowed")"
        report "$file:$line: #include \"$target\": $from/ may include only $from/ and: ${below:-nothing}"
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    while IFS=: read -r line text; do
        target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]*)>.*/\1/' <<<"$text")"
        if [ -f "$target" ]; then
            report "$file:$line: #include <$target>: a project header, include it with quotes"
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[a-z]+/' "$file" || true)
done < <(for layer in "${!declared[@]}"; do
             [ "${layer#*/}" = "$layer" ] || continue
             [ -d "$layer" ] && find "$layer" -name '*.cpp' -o -name '*.h'
         done | sort -u)

if [ "$failures" -gt 0 ]; then
    echo "check_layers: $failures include(s) break the layer matrix (see $0)" >&2
    exit 1
fi
echo "check_layers: every include follows the layer matrix"
