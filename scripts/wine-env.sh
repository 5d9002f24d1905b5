# Sourced: the Wine settings that the Windows tests run with.
export WINEDEBUG=-all
# A crash must end the process, not wait in Wine's debugger.
export WINEDLLOVERRIDES="winedbg.exe=d"
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-movrik}

# Prepares the prefix once (about 20 s, also where Wine runs emulated) with nothing of it left running,
# then keeps a wineserver up, so each Windows program does not wait on Wine's services. wine_stop ends it.
# Where Wine does not start, WINE_FAILURE holds the cause in one line: the end of what Wine printed.
wine_usable() {
    WINE_FAILURE=
    if [ "${MOVRIK_SKIP_WINE:-}" = 1 ]; then
        echo "== Windows programs not run: MOVRIK_SKIP_WINE=1"
        return 1
    fi
    local ready=$WINEPREFIX/.movrik-ready version said
    said=$(mktemp)
    version=$(wine --version 2>>"$said") || version=none
    if [ ! -f "$ready" ] || [ "$(cat "$ready")" != "$version" ]; then
        echo "== preparing the Wine prefix $WINEPREFIX"
        local started=$SECONDS
        rm -rf "$WINEPREFIX"
        timeout 600 wineboot -i </dev/null >>"$said" 2>&1 || echo "wineboot -i ended with status $?" >>"$said"
        timeout 300 wineserver -w </dev/null >>"$said" 2>&1 || true
        echo "== the Wine prefix took $((SECONDS - started))s"
        [ -f "$WINEPREFIX/.update-timestamp" ] && echo "$version" >"$ready"
    fi
    if [ -f "$ready" ]; then
        wineserver -p 900 </dev/null >/dev/null 2>&1 || true
        if timeout 120 wine cmd /c exit </dev/null >>"$said" 2>&1; then
            rm -f "$said"
            return 0
        fi
        echo "wine cmd /c exit ended with status $?" >>"$said"
    else
        echo "the prefix $WINEPREFIX was not made" >>"$said"
    fi
    WINE_FAILURE="Wine does not start on this machine: $(awk NF "$said" | tail -n 4 | sed ':a;N;$!ba;s/\n/; /g')"
    rm -f "$said"
    echo "== $WINE_FAILURE" >&2
    return 1
}

wine_stop() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}
