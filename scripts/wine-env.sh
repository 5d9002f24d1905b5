# Sourced: the Wine settings that the Windows tests run with.
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-movrik}

# Wine runs 32-bit Windows code only where the machine executes 32-bit x86 code
# itself: under qemu's user-mode emulation it does not start in useful time.
wine_usable() {
    if [ "${MOVRIK_SKIP_WINE:-}" = 1 ]; then
        echo "== Windows programs not run: MOVRIK_SKIP_WINE=1"
        return 1
    fi
    if [ ! -f "$repo/.deps/i386-native" ]; then
        echo "== Windows programs not run: this machine cannot execute 32-bit x86 code natively"
        return 1
    fi
    if [ ! -f "$WINEPREFIX/.movrik-ready" ]; then
        echo "== preparing the Wine prefix $WINEPREFIX"
        wineboot -i </dev/null >/dev/null 2>&1 || true
        wineserver -w </dev/null >/dev/null 2>&1 || true
    fi
    # A wineserver that stays up spares every test the wait for Wine's services.
    wineserver -p 300 </dev/null >/dev/null 2>&1 || true
    if timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1; then
        touch "$WINEPREFIX/.movrik-ready"
        return 0
    fi
    echo "== Windows programs not run: Wine does not start" >&2
    return 1
}
