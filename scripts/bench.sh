#!/usr/bin/env bash
# Scan throughput at library scale: builds the x64 preset and prints, from one
# run, the time of a request (in-process, persistent server, a server per
# plug-in), what a crash with its dump costs beside a healthy plug-in, the
# whole cost of a VST 3 module (its class list and each class
# instantiated) in-process and through a server, vessimar-scan over 1,000
# copies of the Effect example with 1 to 4 servers, the time the first-use
# check (--check) and the deeper tests (--check full) add to a plug-in's
# scan, vessimar-scan over 60
# copies of a plug-in of a real one's size with 1, 2 and 4 servers beside Wine
# alone doing the same work in one and in two processes (with the machine's
# busy share of each), the cost of --cache, cached rescans of 1,000 and 10,000
# DLLs, and a server's memory over 10,000 requests. Not a test: a few
# minutes, figures only. bench/timeline.py shows where one run's time goes.
#
# Others may load the machine at the same time, so every figure that matters
# is a ratio of two things measured in the same run, interleaved; absolute
# times are this machine's of the moment.
#   scripts/bench.sh              (VSM_BENCH_ROUNDS=3, VSM_BENCH_REQUESTS=10000)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${VSM_BENCH_INSIDE:-}" ]; then
    cmake --preset x64 >/dev/null
    cmake --build --preset x64 >/dev/null
    exec scripts/with-wine.sh build/x64/wineprefix env VSM_BENCH_INSIDE=1 "$0" "$@"
fi

rounds=${VSM_BENCH_ROUNDS:-3}
memoryRequests=${VSM_BENCH_REQUESTS:-10000}
bin=$PWD/build/x64/bin
wine=/usr/lib/wine/wine64
to_windows() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }

work=$(mktemp -d /tmp/vsm-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
log=$work/log
mkdir -p "$work/lib1000" "$work/lib10000" "$work/modules" "$work/heavy" "$work/crashers" \
    "$work/healthy" "$work/modules8" "$work/checked"

# Hard links: each copy is a file of its own to the scanner and the loader
# (its own path, .cfg and .log), without 700 MB on disk.
for i in $(seq -w 1 1000); do
    ln "$bin/examples/Effect.dll" "$work/lib1000/Effect$i.dll"
    ln "$bin/examples/Effect.cfg" "$work/lib1000/Effect$i.cfg"
done
for i in $(seq -w 1 10000); do
    ln "$bin/examples/Effect.dll" "$work/lib10000/Effect$i.dll"
done

# A plug-in of a real one's size and make-up (bench/heavy_plugin.cpp), each
# copy loaded afresh.
for i in $(seq -w 1 60); do
    ln "$bin/bench_heavy_plugin.dll" "$work/heavy/Heavy$i.dll"
done

# What a crash costs: three copies of the Crasher example beside three of the
# Effect example, each scanned in a server of its own.
for i in 1 2 3; do
    ln "$bin/examples/Crasher.dll" "$work/crashers/Crasher$i.dll"
    ln "$bin/examples/Crasher.cfg" "$work/crashers/Crasher$i.cfg"
    ln "$bin/examples/Effect.dll" "$work/healthy/Effect$i.dll"
    ln "$bin/examples/Effect.cfg" "$work/healthy/Effect$i.cfg"
done

# What the first-use check adds: 20 copies of the Effect example (an editor,
# four parameters) and 10 of the Strings example (two CLAP plug-ins each).
for i in $(seq -w 1 20); do
    ln "$bin/examples/Effect.dll" "$work/checked/Effect$i.dll"
    ln "$bin/examples/Effect.cfg" "$work/checked/Effect$i.cfg"
done
for i in $(seq -w 1 10); do
    ln "$bin/examples/Strings.clap" "$work/checked/Strings$i.clap"
    ln "$bin/examples/Strings.cfg" "$work/checked/Strings$i.cfg"
done
checkedPlugins=40

# The Instruments example's binary as single-file modules (two audio classes
# and a controller each).
instruments=$bin/examples/Instruments.vst3/Contents/x86_64-win
for i in $(seq -w 1 100); do
    ln "$instruments/Instruments.vst3" "$work/modules/Instruments$i.vst3"
    ln "$instruments/Instruments.cfg" "$work/modules/Instruments$i.cfg"
done

# Modules of many classes: the VST 3 test module with 8 audio classes, each
# copy loaded afresh.
for i in $(seq -w 1 20); do
    ln "$bin/fixture_vst3.vst3" "$work/modules8/Classes$i.vst3"
    printf 'classes=8\n' >"$work/modules8/Classes$i.cfg"
done

server=$(to_windows "$bin/VessimarScanServer.x64.exe")
lib1000=$(to_windows "$work/lib1000")
lib10000=$(to_windows "$work/lib10000")

now() { date +%s.%N; }
# CPU time (jiffies) that went idle on the whole machine, and all of it.
cpu_idle() { awk '/^cpu /{print $5+$6, $2+$3+$4+$5+$6+$7+$8+$9}' /proc/stat; }

# Runs a command; prints its wall seconds and writes the machine's busy share
# over it (percent) to $work/busy.
timed() {
    local start end idle0 total0 idle1 total1
    read -r idle0 total0 < <(cpu_idle)
    start=$(now)
    "$@"
    end=$(now)
    read -r idle1 total1 < <(cpu_idle)
    calc "100 - 100 * ($idle1 - $idle0) / ($total1 - $total0)" >"$work/busy"
    calc "$end - $start"
}
# One vessimar-scan run, timed; the summary line goes to the log.
run_scanner() {
    $wine "$bin/vessimar-scan.exe" --dumps "$(to_windows "$work/dumps")" "$@" \
        >"$work/out" 2>"$work/err" || true
}
scan() {
    timed run_scanner "$@"
    tail -n 1 "$work/out" >>"$log"
}
# Wine alone probing the 60 heavy copies, in one process or in two side by
# side (each half of them).
probes() {
    local heavy
    heavy=$(to_windows "$work/heavy")
    if [ "$1" = 1 ]; then
        $wine "$bin/scan_bench.exe" probes "$heavy" 0 60 >/dev/null
    else
        $wine "$bin/scan_bench.exe" probes "$heavy" 0 30 >/dev/null &
        $wine "$bin/scan_bench.exe" probes "$heavy" 30 30 >/dev/null
        wait
    fi
}
alone() { timed probes "$1"; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
calc() { awk "BEGIN {print $*}"; }
ratio() { calc "$1 / $2"; }
mkdir -p "$work/dumps"

echo "== requests: in-process probe, persistent server, a server per plug-in (interleaved)" >&2
$wine "$bin/scan_bench.exe" requests "$server" "$lib1000" 1000 25 | tr -d '\r' | tee "$work/requests" >&2

echo "== VST 3 modules: in-process, persistent server (interleaved, a module each)" >&2
$wine "$bin/scan_bench.exe" modules "$server" "$(to_windows "$work/modules")" 200 | tr -d '\r' |
    tee "$work/modules.txt" >&2

echo "== VST 3 modules of 8 classes: in-process, persistent server (interleaved, a module each)" >&2
$wine "$bin/scan_bench.exe" modules "$server" "$(to_windows "$work/modules8")" 100 | tr -d '\r' |
    tee "$work/modules8.txt" >&2
# A small host started once per copy: it loads the module, lists and
# instantiates its classes, and ends.
host_per_module() {
    local module
    for module in "$work"/modules8/*.vst3; do
        $wine "$bin/scan_bench.exe" module-alone "$(to_windows "$module")" || return 1
    done
}
echo "== 20 modules of 8 classes: vessimar-scan -j 1 and a host process per copy, $rounds rounds, interleaved" >&2
for round in $(seq 1 "$rounds"); do
    t=$(scan -q -j 1 "$(to_windows "$work/modules8")")
    echo "$t" >>"$work/t.modules8"
    printf 'round %d modules8  %6.2f s  %s\n' "$round" "$t" "$(tail -n 1 "$log")" >&2
    t=$(timed host_per_module)
    echo "$t" >>"$work/t.hosts8"
    printf 'round %d hosts8    %6.2f s\n' "$round" "$t" >&2
done

echo "== 3 crashing copies of the Crasher example and 3 healthy Effect copies, -j 1, $rounds rounds, interleaved" >&2
for round in $(seq 1 "$rounds"); do
    for c in crashers healthy; do
        t=$(scan -q -j 1 "$(to_windows "$work/$c")")
        echo "$t" >>"$work/t.$c"
        printf 'round %d %-9s %6.2f s  %s\n' "$round" "$c" "$t" "$(tail -n 1 "$log")" >&2
    done
done

echo "== $checkedPlugins plug-ins: a plain scan, --check and --check full, -j 1, $rounds rounds, interleaved" >&2
for round in $(seq 1 "$rounds"); do
    for c in plain check full; do
        if [ "$c" = check ]; then
            t=$(scan -q -j 1 --check "$(to_windows "$work/checked")")
        elif [ "$c" = full ]; then
            t=$(scan -q -j 1 --check full --seed 1 "$(to_windows "$work/checked")")
        else
            t=$(scan -q -j 1 "$(to_windows "$work/checked")")
        fi
        echo "$t" >>"$work/t.$c"
        printf 'round %d %-9s %6.2f s  %s\n' "$round" "$c" "$t" "$(tail -n 1 "$log")" >&2
    done
done

echo "== vessimar-scan over 1,000 DLLs, $rounds rounds, configurations interleaved" >&2
configs="j1 j2 j3 j4 j2q j2cache j2rescan"
read -r idle0 total0 < <(cpu_idle)
for round in $(seq 1 "$rounds"); do
    for c in $configs; do
        case $c in
            j1) t=$(scan -j 1 "$lib1000") ;;
            j2) t=$(scan -j 2 "$lib1000") ;;
            j3) t=$(scan -j 3 "$lib1000") ;;
            j4) t=$(scan -j 4 "$lib1000") ;;
            j2q) t=$(scan -q -j 2 "$lib1000") ;;
            j2cache) rm -f "$work/cache.json"* ; t=$(scan -j 2 --cache "$(to_windows "$work/cache.json")" "$lib1000") ;;
            j2rescan) t=$(scan -j 2 --cache "$(to_windows "$work/cache.json")" "$lib1000") ;;
        esac
        echo "$t" >>"$work/t.$c"
        printf 'round %d %-9s %6.2f s  %s\n' "$round" "$c" "$t" "$(tail -n 1 "$log")" >&2
    done
done
read -r idle1 total1 < <(cpu_idle)
idleShare=$(calc "100 * ($idle1 - $idle0) / ($total1 - $total0)")

echo "== 60 plug-ins of a real one's size: vessimar-scan -j 1, 2, 4 and Wine alone in one and two processes, $rounds rounds, interleaved" >&2
heavy=$(to_windows "$work/heavy")
for round in $(seq 1 "$rounds"); do
    for c in h1 h2 h4 alone1 alone2; do
        case $c in
            h1) t=$(scan -q -j 1 "$heavy") ;;
            h2) t=$(scan -q -j 2 "$heavy") ;;
            h4) t=$(scan -q -j 4 "$heavy") ;;
            alone1) t=$(alone 1) ;;
            alone2) t=$(alone 2) ;;
        esac
        echo "$t" >>"$work/t.$c"
        cat "$work/busy" >>"$work/b.$c"
        printf 'round %d %-9s %6.2f s  busy %3.0f %%\n' "$round" "$c" "$t" "$(cat "$work/busy")" >&2
    done
done

echo "== cached rescan of 10,000 DLLs (cache written from the 1,000-DLL run's record)" >&2
python3 - "$work/cache.json" "$work/cache10000.json" "$lib10000" <<'EOF'
import json, sys
source, target, folder = sys.argv[1:4]
# The cache: a header line, then one line per DLL.
lines = open(source, encoding="utf-8").read().splitlines()
template = lines[1]
with open(target, "w", encoding="utf-8") as out:
    out.write(lines[0] + "\n")
    for i in range(1, 10001):
        path = "%s\\Effect%05d.dll" % (folder, i)
        entry = json.loads(template)
        entry["path"] = path
        entry["record"]["path"] = path
        out.write(json.dumps(entry) + "\n")
EOF
for round in $(seq 1 "$rounds"); do
    t=$(scan -j 2 --cache "$(to_windows "$work/cache10000.json")" "$lib10000")
    echo "$t" >>"$work/t.rescan10000"
    printf 'round %d rescan10k %6.2f s  %s\n' "$round" "$t" "$(tail -n 1 "$log")" >&2
done

echo "== memory over $memoryRequests requests: a server and the in-process probe with the Effect example, a server with a lean plug-in (side by side)" >&2
$wine "$bin/scan_bench.exe" memory "$server" "$lib1000" 100 "$memoryRequests" | tr -d '\r' >"$work/memory.server" &
serverPid=$!
$wine "$bin/scan_bench.exe" memory "$server" "$(to_windows "$bin/bench_lean_plugin.dll")" 100 "$memoryRequests" |
    tr -d '\r' >"$work/memory.lean" &
leanPid=$!
$wine "$bin/scan_bench.exe" inproc-memory "$lib1000" 100 "$memoryRequests" | tr -d '\r' >"$work/memory.inproc"
wait "$serverPid" "$leanPid"
cat "$work/memory.server" "$work/memory.inproc" "$work/memory.lean" >&2

# The table.
m() { median <"$work/t.$1"; }
field() { awk -v k="$1" -v n="$2" '$1 == k {print $n}' "$3"; }
j1=$(m j1); j2=$(m j2); j3=$(m j3); j4=$(m j4); j2q=$(m j2q)
cache=$(m j2cache); rescan=$(m j2rescan); rescan10k=$(m rescan10000)
# Medians (3) and means (5) of the interleaved requests; the means, being
# sums over pairs measured side by side, move less from run to run.
inMs=$(field requests.inProcessMs 5 "$work/requests")
serverMs=$(field requests.serverMs 5 "$work/requests")
startMs=$(field requests.processPerPluginMs 5 "$work/requests")
inMedian=$(field requests.inProcessMs 3 "$work/requests")
serverMedian=$(field requests.serverMs 3 "$work/requests")
startMedian=$(field requests.processPerPluginMs 3 "$work/requests")
# "KEY workingSetMb W privateMb P": the private (5) or working-set (3) figure.
mem() { awk -v k="$1" -v n="$2" '$1 == k {print $n}' "$work/memory.$3"; }

echo
echo "Scan throughput ($(nproc) cores; machine idle $(printf '%.1f' "$idleShare") % during the scanner runs; scanner times: medians of $rounds rounds)"
printf '%-52s %-28s %s\n' "figure" "measured" "goal"
printf '%-52s %-28s %s\n' "server request / same probe in-process (mean)" \
    "$(printf '%.2fx (%.1f / %.1f ms)' "$(ratio "$serverMs" "$inMs")" "$serverMs" "$inMs")" "<= 1.2x"
printf '%-52s %-28s %s\n' "  the same, medians" \
    "$(printf '%.2fx (%.1f / %.1f ms)' "$(ratio "$serverMedian" "$inMedian")" "$serverMedian" "$inMedian")" ""
moduleInMs=$(field modules.inProcessMs 5 "$work/modules.txt")
moduleServerMs=$(field modules.serverMs 5 "$work/modules.txt")
printf '%-52s %-28s %s\n' "VST 3 module via server / in-process (mean)" \
    "$(printf '%.2fx (%.1f / %.1f ms)' "$(ratio "$moduleServerMs" "$moduleInMs")" "$moduleServerMs" "$moduleInMs")" "<= 1.2x"
module8InMs=$(field modules.inProcessMs 5 "$work/modules8.txt")
module8ServerMs=$(field modules.serverMs 5 "$work/modules8.txt")
printf '%-52s %-28s %s\n' "  with 8 classes (mean)" \
    "$(printf '%.2fx (%.1f / %.1f ms)' "$(ratio "$module8ServerMs" "$module8InMs")" "$module8ServerMs" "$module8InMs")" "<= 1.2x"
modules8=$(m modules8); hosts8=$(m hosts8)
printf '%-52s %-28s %s\n' "  20 of them: vessimar-scan -j 1 / a host per copy" \
    "$(printf '%.2fx (%.2f / %.2f s)' "$(ratio "$modules8" "$hosts8")" "$modules8" "$hosts8")" "<= 1.2x"
printf '%-52s %-28s %s\n' "  20 of them: vessimar-scan -j 1 / in one process" \
    "$(printf '%.2fx (%.2f / %.2f s)' "$(ratio "$modules8" "$(calc "20 * $module8InMs / 1000")")" "$modules8" "$(calc "20 * $module8InMs / 1000")")" ""
crashers=$(m crashers); healthy=$(m healthy)
printf '%-52s %-28s %s\n' "3 crashing / 3 healthy DLLs, dumps written (-j 1)" \
    "$(printf '%.2fx (%.1f / %.1f s)' "$(ratio "$crashers" "$healthy")" "$crashers" "$healthy")" "<= 3x"
plain=$(m plain); checked=$(m check)
printf '%-52s %-28s %s\n' "first-use check: time a plug-in's check adds (-j 1)" \
    "$(printf '%.0f ms (%.2f -> %.2f s, %d)' "$(calc "1000 * ($checked - $plain) / $checkedPlugins")" "$plain" "$checked" "$checkedPlugins")" ""
printf '%-52s %-28s %s\n' "  --check / plain scan" "$(printf '%.2fx' "$(ratio "$checked" "$plain")")" ""
full=$(m full)
printf '%-52s %-28s %s\n' "deeper check: time --check full adds to --check (-j 1)" \
    "$(printf '%.0f ms (%.2f -> %.2f s, %d)' "$(calc "1000 * ($full - $checked) / $checkedPlugins")" "$checked" "$full" "$checkedPlugins")" ""
printf '%-52s %-28s %s\n' "  --check full / plain scan" "$(printf '%.2fx' "$(ratio "$full" "$plain")")" ""
printf '%-52s %-28s %s\n' "server per plug-in / persistent server (mean)" \
    "$(printf '%.1fx (%.0f / %.1f ms)' "$(ratio "$startMs" "$serverMs")" "$startMs" "$serverMs")" ">= 20x"
printf '%-52s %-28s %s\n' "  the same, medians" \
    "$(printf '%.1fx (%.0f / %.1f ms)' "$(ratio "$startMedian" "$serverMedian")" "$startMedian" "$serverMedian")" ""
printf '%-52s %-28s %s\n' "1,000 DLLs -j 1 / -j 2 / -j 3 / -j 4" \
    "$(printf '%.1f / %.1f / %.1f / %.1f s' "$j1" "$j2" "$j3" "$j4")" ""
printf '%-52s %-28s %s\n' "speed-up -j 2 over -j 1" "$(printf '%.2fx' "$(ratio "$j1" "$j2")")" \
    ">= 1.7x with two free cores"
printf '%-52s %-28s %s\n' "speed-up -j 3 / -j 4 over -j 1" \
    "$(printf '%.2fx / %.2fx' "$(ratio "$j1" "$j3")" "$(ratio "$j1" "$j4")")" ""
h1=$(m h1); h2=$(m h2); h4=$(m h4); alone1=$(m alone1); alone2=$(m alone2)
b() { median <"$work/b.$1"; }
printf '%-52s %-28s %s\n' "60 real-sized plug-ins -j 1 / -j 2 / -j 4" \
    "$(printf '%.1f / %.1f / %.1f s' "$h1" "$h2" "$h4")" ""
printf '%-52s %-28s %s\n' "  machine busy -j 1 / -j 2 / -j 4" \
    "$(printf '%.0f / %.0f / %.0f %%' "$(b h1)" "$(b h2)" "$(b h4)")" ">= 90 % at -j 2"
printf '%-52s %-28s %s\n' "  speed-up -j 2 / -j 4 over -j 1" \
    "$(printf '%.2fx / %.2fx' "$(ratio "$h1" "$h2")" "$(ratio "$h1" "$h4")")" \
    ">= 1.7x, -j 4 >= -j 2"
printf '%-52s %-28s %s\n' "  Wine alone, one process / two (busy)" \
    "$(printf '%.1f / %.1f s (%.0f / %.0f %%)' "$alone1" "$alone2" "$(b alone1)" "$(b alone2)")" ""
printf '%-52s %-28s %s\n' "  Wine alone: speed-up of two processes" \
    "$(printf '%.2fx' "$(ratio "$alone1" "$alone2")")" "the ceiling for -j 2"
printf '%-52s %-28s %s\n' "-j 2 progress lines / -q" "$(printf '%.2fx' "$(ratio "$j2" "$j2q")")" ""
printf '%-52s %-28s %s\n' "--cache overhead (-j 2, new cache / no cache)" \
    "$(printf '%+.1f %%' "$(calc "100 * ($cache - $j2) / $j2")")" "<= +5 %"
printf '%-52s %-28s %s\n' "cached rescan of 1,000 DLLs" "$(printf '%.2f s' "$rescan")" "< 0.5 s"
printf '%-52s %-28s %s\n' "cached rescan of 10,000 DLLs" "$(printf '%.2f s' "$rescan10k")" "< 3 s"
printf '%-52s %-28s %s\n' "Effect example: server private / working set after 100" \
    "$(printf '%.1f / %.1f MB' "$(mem server.after100 5 server)" "$(mem server.after100 3 server)")" ""
printf '%-52s %-28s %s\n' "  growth 100 -> $memoryRequests requests, server" \
    "$(printf '%+.1f / %+.1f MB' "$(mem server.growth 5 server)" "$(mem server.growth 3 server)")" "< 1 MiB"
printf '%-52s %-28s %s\n' "  growth 100 -> $memoryRequests, same probe in-process" \
    "$(printf '%+.1f / %+.1f MB' "$(mem inProcess.growth 5 inproc)" "$(mem inProcess.growth 3 inproc)")" "(no server at all)"
printf '%-52s %-28s %s\n' "lean plug-in: server after 100 requests" \
    "$(printf '%.1f / %.1f MB' "$(mem server.after100 5 lean)" "$(mem server.after100 3 lean)")" ""
printf '%-52s %-28s %s\n' "  growth 100 -> $memoryRequests requests, server" \
    "$(printf '%+.2f / %+.2f MB' "$(mem server.growth 5 lean)" "$(mem server.growth 3 lean)")" "< 1 MiB"
