#!/usr/bin/env bash
# The scripts folder's two kinds of file, over a source tree:
#   scripts/*.sh      entry points: executable, "#!/usr/bin/env bash" first,
#                     and --help (or -h) prints what they do, exit status 0,
#                     before they do anything else
#   scripts/lib/*.sh  sourced helpers: not executable, no "#!" line, and
#                     sourced by some entry point, helper or .ci/run
# and every "source" of a script, every scripts/... path that .ci/run, a
# script, the README or docs/ name, names a file that is there. Each fault is
# one line naming the file; the exit status is 1 when there is one.
#
#   check_scripts.sh SOURCE_DIR
set -euo pipefail
root="${1:?usage: check_scripts.sh SOURCE_DIR}"
cd "$root"

faults=0
fault() {
    echo "$1"
    faults=1
}

shopt -s nullglob
entries=(scripts/*.sh)
helpers=(scripts/lib/*.sh)
readers=(.ci/run scripts/*.sh scripts/lib/*.sh)

for entry in "${entries[@]}"; do
    [ -x "$entry" ] || fault "$entry: an entry point that is not executable"
    [ "$(head -n 1 "$entry")" = "#!/usr/bin/env bash" ] ||
        fault "$entry: an entry point whose first line is not #!/usr/bin/env bash"
    # Asked only of a script that answers it: one that does not would run.
    if ! grep -qE -- '(^|[^-])--help' "$entry"; then
        fault "$entry: an entry point without --help"
        continue
    fi
    for option in --help -h; do
        status=0
        out="$(timeout 30 bash "$entry" "$option" </dev/null 2>&1)" || status=$?
        if [ "$status" -ne 0 ] || [ -z "$out" ]; then
            fault "$entry: $option ends with status $status and says: ${out:-nothing}"
        fi
    done
done

for helper in "${helpers[@]}"; do
    [ ! -x "$helper" ] || fault "$helper: a sourced helper that is executable"
    [ "$(head -c 2 "$helper")" != "#!" ] || fault "$helper: a sourced helper with a #! line"
    name="$(basename "$helper")"
    grep -qE "^\s*(source|\.) .*lib/$name\"?\s*$" "${readers[@]}" ||
        fault "$helper: a helper that nothing sources"
done

# The sourced files, written as a path from the top ("scripts/lib/x.sh",
# "$here/scripts/lib/x.sh") or from the script's own folder ("$here/lib/x.sh").
for reader in "${readers[@]}"; do
    while IFS=: read -r line path; do
        path="${path//\"/}"
        case "$path" in
        '$here/scripts/'*) path="${path#\$here/}" ;;
        '$here/'*) path="$(dirname "$reader")/${path#\$here/}" ;;
        esac
        [ -f "$path" ] || fault "$reader:$line: sources $path, which is not there"
    done < <(grep -nE '^\s*(source|\.) [^ ]+\s*$' "$reader" |
        sed -E 's/^([0-9]+):\s*(source|\.) ([^ ]+)\s*$/\1:\3/')
done

# Every script the project's files tell someone to run.
for named in $(grep -ohE 'scripts/[A-Za-z0-9_./-]+\.sh' .ci/run scripts/*.sh scripts/lib/*.sh \
    README.md docs/*.md 2>/dev/null | sort -u); do
    [ -f "$named" ] || fault "$(grep -lF "$named" .ci/run scripts/*.sh scripts/lib/*.sh README.md \
        docs/*.md 2>/dev/null | head -n 1): names $named, which is not there"
done

exit "$faults"
