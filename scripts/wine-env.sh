# Sourced: the Wine settings that the Windows tests run with.
export WINEDEBUG=-all
# A crash must end the process, not wait in Wine's debugger.
export WINEDLLOVERRIDES="winedbg.exe=d"
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-movrik}

# Prepares the prefix once (about 20 s, also where Wine runs emulated) with nothing of it left running,
# then keeps a wineserver up, so each Windows program does not wait on Wine's services. wine_stop ends it.
wine_usable() {
    if [ "${MOVRIK_SKIP_WINE:-}" = 1 ]; then
        echo "== Windows programs not run: MOVRIK_SKIP_WINE=1"
        return 1
    fi
    local ready=$WINEPREFIX/.movrik-ready version
    version=$(wine --version 2>/dev/null) || version=none
    if [ ! -f "$ready" ] || [ "$(cat "$ready")" != "$version" ]; then
        echo "== preparing the Wine prefix $WINEPREFIX"
        local started=$SECONDS
        rm -rf "$WINEPREFIX"
        timeout 600 wineboot -i </dev/null >/dev/null 2>&1 || true
        timeout 300 wineserver -w </dev/null >/dev/null 2>&1 || true
        echo "== the Wine prefix took $((SECONDS - started))s"
        [ -f "$WINEPREFIX/.update-timestamp" ] && echo "$version" >"$ready"
    fi
    if [ -f "$ready" ]; then
        wineserver -p 900 </dev/null >/dev/null 2>&1 || true
        timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 && return 0
    fi
    echo "== Windows programs not run: Wine does not start on this machine" >&2
    return 1
}

wine_stop() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}
