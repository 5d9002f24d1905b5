# Sourced: the Wine settings that the Windows tests run with.
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-movrik}
# Under qemu's user-mode emulation Wine only finds its address space with a reserved range.
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0xf7000000}

# Prepares the prefix once and keeps a wineserver up, so each test does not wait on Wine's services.
wine_usable() {
    if [ "${MOVRIK_SKIP_WINE:-}" = 1 ]; then
        echo "== Windows tests skipped (MOVRIK_SKIP_WINE=1)"
        return 1
    fi
    if [ ! -f "$WINEPREFIX/.movrik-ready" ]; then
        echo "== preparing the Wine prefix $WINEPREFIX"
        timeout 1200 wineboot -i </dev/null >/dev/null 2>&1 || true
        timeout 600 wineserver -w </dev/null >/dev/null 2>&1 || true
    fi
    wineserver -p 600 </dev/null >/dev/null 2>&1 || true
    if timeout 300 wine cmd /c exit </dev/null >/dev/null 2>&1; then
        touch "$WINEPREFIX/.movrik-ready"
        return 0
    fi
    echo "== Wine does not start on this machine: Windows tests not run" >&2
    return 1
}
