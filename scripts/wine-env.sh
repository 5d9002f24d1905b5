# Sourced: the Wine settings that the Windows tests run with.
export WINEDEBUG=-all
# A crash must end the process, not wait in Wine's debugger.
export WINEDLLOVERRIDES="winedbg.exe=d"
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-movrik}
if [ ! -f "${MOVRIK_DEPS:-$repo/.deps}/i386-native" ]; then
    # Under qemu's user-mode emulation Wine finds its address space only in a reserved range.
    export QEMU_RESERVED_VA=0xf7000000
fi

# Prepares the prefix once (slow where Wine runs emulated) and keeps a wineserver
# up, so each Windows program does not wait on Wine's services.
wine_usable() {
    if [ "${MOVRIK_SKIP_WINE:-}" = 1 ]; then
        echo "== Windows programs not run: MOVRIK_SKIP_WINE=1"
        return 1
    fi
    if [ ! -f "$WINEPREFIX/.movrik-ready" ]; then
        echo "== preparing the Wine prefix $WINEPREFIX"
        local started=$SECONDS
        timeout 2400 wineboot -i </dev/null >/dev/null 2>&1 || true
        timeout 600 wineserver -w </dev/null >/dev/null 2>&1 || true
        echo "== the Wine prefix took $((SECONDS - started))s"
    fi
    wineserver -p 900 </dev/null >/dev/null 2>&1 || true
    if timeout 600 wine cmd /c exit </dev/null >/dev/null 2>&1; then
        touch "$WINEPREFIX/.movrik-ready"
        return 0
    fi
    echo "== Windows programs not run: Wine does not start on this machine" >&2
    return 1
}
