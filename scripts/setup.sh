#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to a working build of both targets.
# Idempotent: packages already installed and dependencies already built are skipped.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# The dependency folder: sources, the toolchain, builds and one installed prefix per system (CMake reads the
# same variable). It lies outside the clone, so every clone on this machine reuses what was built once.
deps=${MOVRIK_DEPS:-$HOME/.cache/movrik}
jobs=${MOVRIK_JOBS:-$(nproc)}

log() { printf '== setup: %s\n' "$*" >&2; }

sudo_() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
    cmake ninja-build pkg-config dpkg-dev python3 python3-pytest python3-pytest-xdist
    gcc-multilib g++-multilib googletest
    libmbedtls-dev:i386 libopus-dev:i386 zlib1g-dev:i386
    binutils-i686-linux-gnu libgmp-dev libmpfr-dev libmpc-dev   # GCC for i686 over Debian 11's C library
    debootstrap                                                 # Debian 11's packages and root
    gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
    mingw-w64-i686-dev binutils-mingw-w64-i686
    libminiaudio-dev
    clang-19 libclang-rt-19-dev
    qemu-user   # from trixie: see trixie_packages
    wine wine32:i386 xvfb xdotool
    libgtest-dev:amd64 libopus-dev:amd64   # host builds of the threaded tests under ThreadSanitizer
    libasound2:i386      # the Linux program opens ALSA at run time for its voice devices
    # A private PulseAudio gives every test, demo and benchmark run voice devices that keep real time.
    pulseaudio pulseaudio-utils libasound2-plugins:i386
)

# Packages that come from trixie, each with the oldest version that will do. miniaudio's header exists only
# there. qemu's user-mode emulator before 9.1 ignores MAP_FIXED_NOREPLACE, and Wine then probes its address
# space 64 KiB at a time, each probe a scan of the emulator's page table: a minute for every Windows program
# start and 17 minutes for a Wine prefix, against a second and 20 seconds with trixie's 10.0.
declare -A trixie_packages=([libminiaudio-dev]=0 [qemu-user]=1:9.1)

install_packages() {
    local wanted=("$@")
    local missing=()
    for p in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
            || ! dpkg --compare-versions "$(dpkg-query -W -f='${Version}' "$p")" ge "${trixie_packages[$p]:-0}"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && { log "packages present"; return; }
    log "installing: ${missing[*]}"

    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        sudo_ dpkg --add-architecture i386
    fi
    # Sources for curl, opus and mbedtls; the security suite has no source pool.
    if [ ! -f /etc/apt/sources.list.d/movrik-src.sources ]; then
        sudo_ tee /etc/apt/sources.list.d/movrik-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    fi
    # trixie, pinned so that nothing but trixie_packages comes from there.
    if [ ! -f /etc/apt/sources.list.d/movrik-trixie.sources ]; then
        sudo_ tee /etc/apt/sources.list.d/movrik-trixie.sources >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Architectures: amd64
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
        sudo_ tee /etc/apt/preferences.d/movrik-trixie >/dev/null <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: 1
PIN
    fi
    sudo_ apt-get update -q
    local pkgs=()
    for p in "${missing[@]}"; do
        [ -n "${trixie_packages[$p]:-}" ] && pkgs+=("$p/trixie") || pkgs+=("$p")
    done
    DEBIAN_FRONTEND=noninteractive sudo_ apt-get install -y -q --no-install-recommends "${pkgs[@]}"
}

fetch_sources() {
    mkdir -p "$deps/src"
    cd "$deps/src"
    for pkg in curl mbedtls opus gcc-12; do
        if ! ls -d "$pkg"-*/ >/dev/null 2>&1; then
            log "fetching the source of $pkg"
            apt-get source -q "$pkg" >/dev/null
        fi
    done
    cd "$repo"
}

src_dir() { ls -d "$deps/src/$1"-*/ | head -n 1; }

# A prefix's .done marker holds a hash of what its build depends on: the build steps with their
# options, the toolchain file (and what else is named), the source versions and the miniaudio header.
# A change rebuilds it.
build_stamp() {  # function names, toolchain file, other files...
    local functions=$1; shift
    {
        declare -f $functions cmake_static
        printf '%s\n' "${curl_options[@]}"
        cat "$@"
        (cd "$deps/src" && ls -d -- */)  # names only: the same folder may be reached by other paths
        sha256sum </usr/include/miniaudio.h
    } | sha256sum | cut -d' ' -f1
}

prefix_current() {  # prefix, stamp
    [ -f "$1/.done" ] && [ "$(cat "$1/.done")" = "$2" ]
}

cmake_static() {  # name, source dir, build dir, prefix, extra options...
    local name=$1 src=$2 bld=$3 prefix=$4; shift 4
    log "building $name into $prefix"
    cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$bld.log" 2>&1 \
        || { tail -n 30 "$bld.log" >&2; return 1; }
    cmake --build "$bld" -j "$jobs" >>"$bld.log" 2>&1 && cmake --install "$bld" >>"$bld.log" 2>&1 \
        || { tail -n 30 "$bld.log" >&2; return 1; }
}

curl_options=(
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF
    -DCURL_USE_MBEDTLS=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_USE_SCHANNEL=OFF
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_USE_LIBPSL=OFF -DENABLE_CURL_MANUAL=OFF
    # No trusted authorities of the build machine: the launcher chooses them on the player's machine.
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF
)

# Debian 11 (bullseye, C library 2.31 as in Ubuntu 20.04) is the oldest distribution the Linux programs
# start on. Its i386 packages come from the same mirror as this machine's; no i386 code runs to fetch them.
bullseye_mirror=${MOVRIK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
bullseye_debs=$deps/bullseye-debs
bullseye_download() {
    local tmp=$deps/build/bullseye-download
    mkdir -p "$bullseye_debs" "$deps/build"
    rm -rf "$tmp"
    log "fetching Debian 11's i386 packages"
    sudo_ debootstrap --arch=i386 --variant=minbase --download-only --cache-dir="$bullseye_debs" \
        --include=libc6-dev,libasound2 bullseye "$tmp" "$bullseye_mirror" >"$tmp.log" 2>&1 \
        || { tail -n 30 "$tmp.log" >&2; return 1; }
    sudo_ rm -rf "$tmp"
}

newest_deb() { ls "$bullseye_debs/$1_"*_i386.deb | sort -V | tail -n 1; }

logged() {  # log file, command...
    local log=$1; shift
    "$@" >>"$log" 2>&1 || { tail -n 30 "$log" >&2; return 1; }
}

# A program built against Debian 12's C library asks for its symbol versions (up to GLIBC_2.36) and does
# not start on older distributions; so do the static C++ and GCC run-times compiled against it
# (arc4random, _dl_find_object, __libc_single_threaded). So the Linux programs are built by GCC 12 (the
# release Debian 12 ships, from its source) for i686 over a sysroot of Debian 11's C library, with
# libstdc++ and libgcc built over that sysroot too: our code and GCC's run-times are compiled against the
# 2.31 headers, so GCC's own code takes its older-C-library paths, and everything is linked against the
# 2.31 shared objects, which bind each symbol to a version that 2.31 has.
build_toolchain() {
    local prefix=$deps/toolchain bld=$deps/build/toolchain sysroot=$deps/toolchain/sysroot stamp
    stamp=$({ declare -f build_toolchain bullseye_download; basename "$(src_dir gcc-12)"; } | sha256sum | cut -d' ' -f1)
    prefix_current "$prefix" "$stamp" && { log "i686 toolchain over Debian 11's C library present"; return; }
    rm -rf "$prefix" "$bld"
    mkdir -p "$sysroot" "$bld/obj"
    bullseye_download
    for pkg in libc6 libc6-dev linux-libc-dev libcrypt1 libcrypt-dev; do
        dpkg-deb -x "$(newest_deb "$pkg")" "$sysroot"
    done
    # Absolute links would lead the linker to this machine's own C library.
    find "$sysroot" -type l -lname '/*' | while read -r link; do
        ln -sfnr "$sysroot$(readlink "$link")" "$link"
    done
    log "building GCC 12 for i686 over Debian 11's C library into $prefix (some minutes)"
    tar -xJf "$(src_dir gcc-12)/gcc-12.2.0-dfsg.tar.xz" -C "$bld"
    # Debian's own change for this source, whose tarball lacks the texinfo sources that the install wants.
    patch -s -p2 -d "$bld/gcc-12.2.0" <"$(src_dir gcc-12)/debian/patches/gcc-gfdl-build.diff"
    # No shared run-times: every program links libstdc++ and libgcc statically.
    (cd "$bld/obj" && logged "$bld.log" ../gcc-12.2.0/configure \
        --build=x86_64-linux-gnu --host=x86_64-linux-gnu --target=i686-linux-gnu \
        --prefix="$prefix" --with-sysroot="$sysroot" \
        --with-as=/usr/bin/i686-linux-gnu-as --with-ld=/usr/bin/i686-linux-gnu-ld \
        --enable-languages=c,c++ --disable-multilib --disable-bootstrap --disable-shared --disable-nls \
        --disable-plugin --disable-lto --disable-libsanitizer --disable-libgomp --disable-libquadmath \
        --disable-libitm --disable-libvtv --disable-libssp --disable-libatomic --disable-libcc1 \
        --disable-libstdcxx-pch --enable-threads=posix --enable-__cxa_atexit --enable-clocale=gnu \
        --enable-default-pie --with-arch=i686 --with-tune=generic --with-gcc-major-version-only \
        --with-default-libstdcxx-abi=new --enable-libstdcxx-time=yes --enable-linker-build-id \
        --enable-gnu-unique-object CFLAGS=-O2 CXXFLAGS=-O2)
    logged "$bld.log" make -C "$bld/obj" -j "$jobs" all-gcc SELFTEST_TARGETS=
    logged "$bld.log" make -C "$bld/obj" -j "$jobs" all-target-libgcc all-target-libstdc++-v3
    logged "$bld.log" make -C "$bld/obj" install-strip-gcc install-target-libgcc install-target-libstdc++-v3
    rm -rf "$bld"  # gigabytes that only a rebuild needs
    printf '%s\n' "$stamp" >"$prefix/.done"
}

# The end-to-end tests start the Linux program in a Debian 11 i386 root through chroot, as a player of an
# older distribution would. Where it cannot be made, the reason is left in one line for the tests to show.
make_bullseye_root() {
    local root=$deps/bullseye-i386 skipped=$deps/bullseye-i386.skipped stamp
    stamp=$(declare -f make_bullseye_root | sha256sum | cut -d' ' -f1)
    rm -f "$skipped"
    if [ "$(id -u)" != 0 ]; then
        echo "entering a chroot needs root rights" >"$skipped"
    fi
    [ -e "$skipped" ] && { log "no Debian 11 root: $(cat "$skipped")"; return; }
    prefix_current "$root" "$stamp" && { log "Debian 11 i386 root present"; return; }
    rm -rf "$root" "$deps/build/bullseye-i386.log"
    [ -d "$bullseye_debs" ] || bullseye_download
    log "making the Debian 11 i386 root $root"
    logged "$deps/build/bullseye-i386.log" debootstrap --arch=i386 --variant=minbase --cache-dir="$bullseye_debs" \
        --include=libasound2 bullseye "$root" "$bullseye_mirror"
    printf '%s\n' "$stamp" >"$root/.done"
}

# Mbed TLS, opus and zlib come as static archives from Debian's i386 packages, which get its security updates.
# They were compiled against Debian 12's headers, yet ask only for C library functions that 2.31 has under the
# same versions (the end-to-end tests check the programs' needs). The Linux toolchain sees only its sysroot and
# this prefix, so their headers are copied in.
build_linux_deps() {
    local prefix=$deps/linux-i386 bld=$deps/build/linux-i386 lib=/usr/lib/i386-linux-gnu stamp
    stamp=$(build_stamp build_linux_deps "$repo/cmake/linux-i386.cmake" "$deps/toolchain/.done" \
        <(dpkg-query -W libmbedtls-dev:i386 libopus-dev:i386 zlib1g-dev:i386))
    prefix_current "$prefix" "$stamp" && { log "linux-i386 dependencies present"; return; }
    [ -d "$prefix" ] && log "linux-i386 dependencies built with other options or sources: rebuilding"
    rm -rf "$prefix" "$bld"
    mkdir -p "$prefix/include" "$bld"
    cp -r /usr/include/{mbedtls,psa,opus,zlib.h,zconf.h,miniaudio.h} "$prefix/include/"
    cmake_static curl "$(src_dir curl)" "$bld/curl" "$prefix" \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/linux-i386.cmake" -DMOVRIK_DEPS="$deps" "${curl_options[@]}" \
        -DMBEDTLS_INCLUDE_DIRS="$prefix/include" -DMBEDTLS_LIBRARY=$lib/libmbedtls.a \
        -DMBEDX509_LIBRARY=$lib/libmbedx509.a -DMBEDCRYPTO_LIBRARY=$lib/libmbedcrypto.a \
        -DZLIB_LIBRARY=$lib/libz.a -DZLIB_INCLUDE_DIR="$prefix/include"
    printf '%s\n' "$stamp" >"$prefix/.done"
}

build_mingw_deps() {
    local prefix=$deps/windows-i686 bld=$deps/build/windows-i686 stamp
    local tc=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" -DCMAKE_FIND_ROOT_PATH="/usr/i686-w64-mingw32;$prefix")
    stamp=$(build_stamp build_mingw_deps "$repo/cmake/mingw-i686.cmake")
    prefix_current "$prefix" "$stamp" && { log "windows-i686 dependencies present"; return; }
    [ -d "$prefix" ] && log "windows-i686 dependencies built with other options or sources: rebuilding"
    rm -rf "$prefix" "$bld"
    mkdir -p "$prefix/include" "$bld"
    cmake_static mbedtls "$(src_dir mbedtls)" "$bld/mbedtls" "$prefix" "${tc[@]}" \
        -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DUSE_SHARED_MBEDTLS_LIBRARY=OFF \
        -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DMBEDTLS_FATAL_WARNINGS=OFF
    local opus_src; opus_src=$(src_dir opus)
    touch "$opus_src/opus_buildtype.cmake"   # its CMake build includes this file
    cmake_static opus "$opus_src" "$bld/opus" "$prefix" "${tc[@]}" \
        -DOPUS_BUILD_PROGRAMS=OFF -DOPUS_BUILD_TESTING=OFF -DOPUS_INSTALL_PKG_CONFIG_MODULE=OFF
    cmake_static curl "$(src_dir curl)" "$bld/curl" "$prefix" "${tc[@]}" "${curl_options[@]}" \
        -DMBEDTLS_INCLUDE_DIRS="$prefix/include" -DMBEDTLS_LIBRARY="$prefix/lib/libmbedtls.a" \
        -DMBEDX509_LIBRARY="$prefix/lib/libmbedx509.a" -DMBEDCRYPTO_LIBRARY="$prefix/lib/libmbedcrypto.a" \
        -DZLIB_LIBRARY=/usr/i686-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/i686-w64-mingw32/include
    # Mingw builds must never see /usr/include, so the header gets its own copy.
    cp /usr/include/miniaudio.h "$prefix/include/"
    printf '%s\n' "$stamp" >"$prefix/.done"
}

# Some machines of this kind cannot execute 32-bit x86 code natively: there
# the kernel hands i386 programs to qemu's user-mode emulator. MOVRIK_EMULATE_I386=1 does the same where
# they run natively, so that both worlds can be tried on one machine; a later set-up without it undoes that.
enable_i386_execution() {
    local entry=/proc/sys/fs/binfmt_misc/qemu-i386 ours=$deps/i386-emulated-by-setting qemu=/usr/bin/qemu-i386
    printf 'int main(void){return 0;}' > "$deps/probe.c"
    gcc -m32 -o "$deps/probe" "$deps/probe.c"
    rm -f "$deps/i386-native"
    [ -e /proc/sys/fs/binfmt_misc/register ] || sudo_ mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    if [ "${MOVRIK_EMULATE_I386:-0}" != 1 ]; then
        if [ -e "$ours" ] && [ -e "$entry" ]; then
            log "i386 programs no longer go through qemu (MOVRIK_EMULATE_I386 is not 1)"
            echo -1 | sudo_ tee "$entry" >/dev/null
        fi
        rm -f "$ours"
        if [ ! -e "$entry" ] && "$deps/probe" 2>/dev/null; then
            log "i386 programs run natively"
            touch "$deps/i386-native"
            return
        fi
    elif [ ! -e "$entry" ]; then
        touch "$ours"
    fi
    # An entry of an older set-up names another emulator (Debian 12's qemu-i386-static): it is replaced.
    if [ -e "$entry" ] && ! grep -qx "interpreter $qemu" "$entry"; then
        echo -1 | sudo_ tee "$entry" >/dev/null
    fi
    if [ ! -e "$entry" ]; then
        log "running i386 programs through $qemu"
        printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':FP' \
            | sudo_ tee /proc/sys/fs/binfmt_misc/register >/dev/null
    fi
    "$deps/probe" || { log "i386 programs cannot run on this machine"; return 1; }
}

install_packages "${packages[@]}"
mkdir -p "$deps"
# Clones set up one at a time.
exec 9>"$deps/.lock"
flock 9
enable_i386_execution
fetch_sources
build_toolchain
build_linux_deps
build_mingw_deps
make_bullseye_root
