#!/usr/bin/env bash
# The x86 smoke suite: the 32-bit server and fixture plug-ins under 32-bit
# Wine. This machine's kernel runs no 32-bit Linux programs, so 32-bit Wine
# runs through qemu user emulation, registered here with binfmt_misc. Where
# that cannot be set up (no root, no binfmt_misc) the suite says so and is
# skipped; it never fails the rest of the run for that reason.
set -uo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

skip() {
    echo "x86 smoke suite SKIPPED: $1" >&2
    exit 0
}

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || skip "needs root (or sudo without a password) to set up 32-bit Wine"
    sudo="sudo -n"
fi

# 32-bit Wine and the emulator.
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "ok installed" ||
   ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q "ok installed"; then
    echo "x86 smoke: installing wine32:i386 and qemu-user-static" >&2
    mkdir -p build
    log=build/x86-smoke-apt.log
    { $sudo dpkg --add-architecture i386 &&
        $sudo apt-get update -q &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
            qemu-user-static wine32:i386; } >"$log" 2>&1 ||
        { tail -n 20 "$log" >&2; skip "cannot install wine32:i386 and qemu-user-static (see $log)"; }
fi

# qemu for 32-bit x86 programs, through binfmt_misc.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
    $sudo mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
        skip "binfmt_misc is not available to register qemu for 32-bit programs"
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" |
        $sudo tee "$binfmt/register" >/dev/null || skip "cannot register qemu-i386 with binfmt_misc"
fi
grep -q '^enabled' "$binfmt/qemu-i386" || echo 1 | $sudo tee "$binfmt/qemu-i386" >/dev/null
/usr/lib/wine/wine --version >/dev/null 2>&1 || skip "32-bit Wine does not start even under qemu"

echo "x86 smoke: running under emulated 32-bit Wine (about a minute per process start)" >&2
cmake --build --preset x86 >/dev/null || exit 1
VSM_WINE_32BIT=1 VSM_TEST_DEADLINE_MS=900000 \
    scripts/with-wine.sh build/x86/wineprefix ctest --preset x86 --output-on-failure
rc=$?
echo "x86 smoke suite took $(( $(date +%s) - started )) s" >&2
exit $rc
