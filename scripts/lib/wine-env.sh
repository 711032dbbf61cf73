# Wine settings shared by the Windows build's scripts (sourced, not run).
#   qx_wine_prepare       exports the settings and makes the prefix when missing
#   qx_wine_server_start  keeps the prefix's Wine server running (a cold server
#                         costs every program about 3 s)
#   qx_wine_server_stop   ends the Wine servers of every prefix below QX_WINE_BASE
#
# QX_WINE_BASE is the folder of the prefixes (scripts/test-win32.sh sets a
# temporary one); each display driver has its own 32-bit prefix below it:
# "null" (the default: windows and GDI work, nothing is shown) or "x11" (a real
# window on $DISPLAY), chosen by QX_WINE_DISPLAY.
export QX_WINE_BASE="${QX_WINE_BASE:-${TMPDIR:-/tmp}/qx-wine-$(id -u)}"
export QX_WINE_DISPLAY="${QX_WINE_DISPLAY:-null}"
export WINEARCH=win32
# Wine makes host file names in the locale's character set: outside a UTF-8
# locale (a fresh machine sets none) a Korean name cannot be made on the host.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
    export LC_ALL=C.UTF-8
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="$QX_WINE_BASE/$QX_WINE_DISPLAY"
# No offers to install Mono or Gecko when a prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

qx_wine_prepare() {
    export WINEPREFIX="$QX_WINE_BASE/$QX_WINE_DISPLAY"
    mkdir -p "$QX_WINE_BASE"
    # One process makes the prefix; the others wait for it.
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.qx-ready" ]; then
            env -u DISPLAY wineboot --init >/dev/null 2>&1 || true
            env -u DISPLAY wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics \
                /d "$QX_WINE_DISPLAY" /f >/dev/null 2>&1
            wineserver -w
            touch "$WINEPREFIX/.qx-ready"
        fi
    ) 9>"$QX_WINE_BASE/$QX_WINE_DISPLAY.lock"
}

qx_wine_server_start() {
    qx_wine_prepare
    wineserver -p
    # The first program of a server session starts Wine's services, which
    # would keep that program's output pipes open (a test runner reading them
    # would wait for ever): they are started here, on no pipe.
    wine wineboot >/dev/null 2>&1 </dev/null || true
}

qx_wine_server_stop() {
    local prefix
    for prefix in "$QX_WINE_BASE"/*/; do
        [ -d "$prefix" ] || continue
        WINEPREFIX="${prefix%/}" wineserver -k 2>/dev/null || true
        WINEPREFIX="${prefix%/}" wineserver -w 2>/dev/null || true
    done
}
