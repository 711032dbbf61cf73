# Configuring a build folder from the presets of CMakePresets.json (sourced,
# not run).
#   qx_configure PRESET [ARG...]  cmake --preset PRESET with ARG... (-B DIR for
#                                 another folder, -D for what a set-up script
#                                 made or found); QX_WERROR from the
#                                 environment, when set, overrides the
#                                 preset's. CMake's own output is left out;
#                                 its errors show.

qx_configure_source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

qx_configure() {
    local preset="$1"
    shift
    local werror=()
    if [ -n "${QX_WERROR:-}" ]; then
        werror=(-DQX_WERROR="$QX_WERROR")
    fi
    cmake -S "$qx_configure_source" --preset "$preset" "${werror[@]}" "$@" >/dev/null
}
