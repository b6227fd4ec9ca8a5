#!/usr/bin/env bash
# Runs a command inside an existing Wine prefix that is not ours (a user's
# ~/.wine, say), as a guest: with the prefix's own registry, runtimes and
# settings, on a display of its own, and changing nothing in the prefix
# beyond what running a program in it does.
#   scripts/in-prefix.sh PREFIX_DIR COMMAND [ARGS...]
#   scripts/in-prefix.sh --check PREFIX_DIR   (only says whether it can)
# The command finds WINEPREFIX, DISPLAY, WINEDEBUG and WINEDLLOVERRIDES set.
#
# Unlike with-wine.sh this script owns nothing in the prefix:
# - no wineboot, no regedit, no wineserver -p: the prefix is not set up,
#   updated or configured, and a wineserver keeps its usual lifetime;
# - a prefix that this Wine would update on its first start (set up by
#   another Wine version) is refused, since any program started in it would
#   rewrite it;
# - it stops only what it started: a wineserver already serving the prefix
#   (the user's programs) is left alone, never killed; one that this run
#   started ends by itself shortly after the last program (Wine's
#   service and desktop processes end with it), and is waited for.
# What starting a session does anyway, whoever starts it: Wine starts its
# services, records in the registry the display it finds (the display
# adapter's registration time, the monitor's size) and makes the links of
# the serial ports in dosdevices anew.
set -euo pipefail

check_only=""
if [ "${1:-}" = --check ]; then
    check_only=1
    shift
fi
if [ $# -lt 1 ] || { [ -z "$check_only" ] && [ $# -lt 2 ]; }; then
    echo "usage: in-prefix.sh PREFIX_DIR COMMAND [ARGS...] | --check PREFIX_DIR" >&2
    exit 2
fi
prefix=$(realpath -m "$1")
shift
loader=/usr/lib/wine/wine64
wine_inf=/usr/share/wine/wine.inf

fail() { echo "in-prefix: $*" >&2; exit 2; }
[ -d "$prefix" ] || fail "$prefix does not exist"
if [ ! -f "$prefix/system.reg" ] || [ ! -d "$prefix/drive_c" ]; then
    fail "$prefix is not a Wine prefix (it has no system.reg and drive_c); give the folder that holds them, e.g. ~/.wine"
fi
[ -O "$prefix" ] || fail "$prefix belongs to another user; Wine runs only in a prefix of your own"
if grep -q '^#arch=win32' "$prefix/system.reg"; then
    fail "$prefix is a 32-bit-only prefix (WINEARCH=win32); the scanner is a 64-bit program and needs a 64-bit prefix"
fi
# Wine compares the time of its wine.inf with the one the prefix was last set
# up with (.update-timestamp, a number and a line break, or "disable" to turn
# that off); when they differ, the first program started runs the whole
# prefix update, writing registry and files.
stamp=$(tr -d '[:space:]' < "$prefix/.update-timestamp" 2>/dev/null || true)
if [ "${stamp#disable}" = "$stamp" ] && [ "$stamp" != "$(stat -c %Y "$wine_inf")" ]; then
    fail "$prefix was last set up by another Wine than this one ($($loader --version)): starting any program in it would update it. Update it yourself first if that is what you want (WINEPREFIX=$prefix $loader wineboot -u), or use a prefix of this Wine."
fi
[ -z "$check_only" ] || exit 0

# The wineserver of a prefix runs in a folder named after the prefix
# folder's device and inode (server-<dev>-<inode>, in hex, under /tmp), so
# its working directory tells which prefix it serves whatever the parent
# folder is.
server_dir=$(printf 'server-%x-%x' "$(stat -L -c %d "$prefix")" "$(stat -L -c %i "$prefix")")
prefix_servers() {
    local proc comm cwd
    for proc in /proc/[0-9]*; do
        [ -O "$proc" ] || continue
        read -r comm < "$proc/comm" 2>/dev/null || continue
        case "$comm" in wineserver*) ;; *) continue ;; esac
        cwd=$(readlink "$proc/cwd" 2>/dev/null) || continue
        [ "${cwd##*/}" = "$server_dir" ] && echo "${proc#/proc/}"
    done
    return 0
}
server_before=$(prefix_servers)

# Every process of this run carries this mark in its environment: Wine hands
# the environment on to the programs it starts, and a first program's
# environment to the wineserver and the service and desktop processes it
# starts. So what is left of the run is told apart from the user's programs.
VSM_IN_PREFIX_RUN="$$.$(date +%s%N)"
export VSM_IN_PREFIX_RUN
run_mark="VSM_IN_PREFIX_RUN=$VSM_IN_PREFIX_RUN"
run_processes() {
    local file pid
    for file in $(grep -lzxF -- "$run_mark" /proc/[0-9]*/environ 2>/dev/null || true); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        # This script, its display, and helpers of the moment (gone by now).
        case "$pid" in "$$"|"$BASHPID"|"$xvfb_pid") continue ;; esac
        [ -e "/proc/$pid" ] && echo "$pid"
    done
    return 0
}
# Waits up to $1 seconds for the run's processes to end; those left are in
# $left, one a line. (Not a subshell of its own: that would carry the mark.)
left=""
wait_for_run() {
    local _
    for _ in $(seq 1 $(($1 * 5))); do
        left=$(run_processes)
        [ -z "$left" ] && return 0
        sleep 0.2
    done
}
# The process ids on standard input, with their names, on one line.
describe() {
    local pid comm
    while read -r pid; do
        read -r comm < "/proc/$pid/comm" 2>/dev/null || comm=gone
        printf ' %s (%s)' "$pid" "$comm"
    done
}

xvfb_pid=""
xvfb_fd_file=""
display=""
cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    # A wineserver that served the prefix before we started belongs to the
    # user's programs: it is never stopped, and nothing it started either.
    # One this run started ends by itself shortly after its last program
    # (at once, or after its persistence time, three seconds unless the
    # user set another), taking the service and desktop processes along;
    # waited for.
    # If programs someone started meanwhile keep it (and our processes that
    # serve them) alive, they are left alone, and so is our display, which
    # the session's desktop process draws on.
    if [ -z "$server_before" ]; then
        wait_for_run 20
    fi
    if [ -n "$left" ]; then
        echo "in-prefix: the Wine session this run started in $prefix still serves programs started meanwhile; left running:$(describe <<< "$left") and Xvfb $xvfb_pid (display :$display)" >&2
    elif [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        # A desktop process our programs started in the user's session
        # (one that had none) drew on our display and ends with it.
        wait_for_run 10
        [ -z "$left" ] ||
            echo "in-prefix: processes this run started in $prefix still run:$(describe <<< "$left")" >&2
    fi
    [ -n "$xvfb_fd_file" ] && rm -f "$xvfb_fd_file"
    exit $rc
}
trap cleanup EXIT INT TERM

# A display of our own, so no window of a scan reaches the user's desktop:
# each Wine process draws on the display in its own environment, even when
# the prefix's desktop process already runs on the user's. Xvfb picks a free
# display number itself and writes it when it is ready. In a session of its
# own, so that a Ctrl-C meant for the scan does not take the display from
# under the programs still drawing on it.
xvfb_fd_file=$(mktemp)
setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$xvfb_fd_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    display=$(head -n 1 "$xvfb_fd_file")
    [ -n "$display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$display" ] || fail "Xvfb did not start"

export DISPLAY=":$display"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers and no desktop menu entries, as in our own
# prefix. winedbg.exe=d stands in for the registry setting our own prefix
# has: a program dying of an unhandled exception makes Wine start the
# debugger (AeDebug), which shows a crash dialog and waits for it; Wine 8
# cannot start a disabled winedbg.exe, so the program ends at once with the
# exception's code instead, and the prefix's settings stay as they are.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# The prefix says which architecture it is.
unset WINEARCH
"$@"
