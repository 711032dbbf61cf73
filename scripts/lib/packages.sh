# Installing the Debian packages a set-up script needs (sourced, not run).
#   qx_as_root COMMAND...            runs it as root (sudo unless root already)
#   qx_install_packages NAME PKG...  installs those of PKG... that are missing;
#                                    NAME prefixes the message. A function
#                                    qx_before_install, when defined, runs
#                                    first (an extra architecture, say).
#   qx_listed_packages FILE          prints FILE's packages (no comments)

qx_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

qx_listed_packages() {
    grep -v '^\s*#' "$1" | sed '/^\s*$/d'
}

qx_install_packages() {
    local name="$1" p
    shift
    local missing=()
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    echo "$name: installing ${missing[*]}"
    if declare -F qx_before_install >/dev/null; then qx_before_install; fi
    # Another install may hold the package manager's lock for a while: wait for it.
    local lock_wait=(-o DPkg::Lock::Timeout=600)
    qx_as_root apt-get "${lock_wait[@]}" update
    qx_as_root env DEBIAN_FRONTEND=noninteractive apt-get "${lock_wait[@]}" install -y \
        --no-install-recommends "${missing[@]}"
}
