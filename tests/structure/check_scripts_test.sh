#!/usr/bin/env bash
# The scripts check on small trees: a clean tree passes, and each kind of
# fault is rejected with a line that names the file.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/check_scripts.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One entry point that sources one helper, named by CI and the README.
make_tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"/{scripts/lib,.ci,docs}
    cd "$work/tree"
    cat >scripts/run.sh <<'EOF'
#!/usr/bin/env bash
# Runs it.
set -euo pipefail
case "${1:-}" in
-h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib/util.sh"
EOF
    chmod +x scripts/run.sh
    echo '# A helper (sourced, not run).' >scripts/lib/util.sh
    printf '#!/usr/bin/env bash\nbash scripts/run.sh\n' >.ci/run
    printf 'Run `bash scripts/run.sh`.\n' >README.md
    cd - >/dev/null
}

# shellcheck source=tests/structure/expect_check.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect_check.sh"

make_tree
expect pass CleanTree

make_tree
chmod -x "$work/tree/scripts/run.sh"
expect fail EntryPointNotExecutable 'scripts/run.sh: an entry point that is not executable'

make_tree
sed -i '/--help/d' "$work/tree/scripts/run.sh"
expect fail EntryPointWithoutHelp 'scripts/run.sh: an entry point without --help'

make_tree
sed -i 's/exit 0 ;;/exit 3 ;;/' "$work/tree/scripts/run.sh"
expect fail HelpThatFails 'scripts/run.sh: --help ends with status 3'

make_tree
chmod +x "$work/tree/scripts/lib/util.sh"
expect fail HelperExecutable 'scripts/lib/util.sh: a sourced helper that is executable'

make_tree
sed -i '1i #!/usr/bin/env bash' "$work/tree/scripts/lib/util.sh"
expect fail HelperWithAnInterpreterLine 'scripts/lib/util.sh: a sourced helper with a #! line'

make_tree
echo '# Another helper.' >"$work/tree/scripts/lib/unused.sh"
expect fail HelperThatNothingSources 'scripts/lib/unused.sh: a helper that nothing sources'

make_tree
echo 'source scripts/util.sh' >>"$work/tree/.ci/run"
expect fail SourceOfAMovedHelper '.ci/run:3: sources scripts/util.sh, which is not there'

make_tree
printf 'Or `bash scripts/old-name.sh`.\n' >>"$work/tree/README.md"
expect fail ReadmeNamesAMissingScript 'README.md: names scripts/old-name.sh, which is not there'

exit "$failed"
