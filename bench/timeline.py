#!/usr/bin/env python3
"""Where the time of a scan goes, from both sides of every pipe.

    bench/timeline.py [--events] -- COMMAND...

Runs COMMAND (a vessimar-scan run under Wine, say) with VSM_TIMELINE set, so
the scanner and every server it starts mark their time points in a file each,
and samples the CPU time of every process of the machine meanwhile. Prints:

- the machine's busy share over the run and the CPU seconds of each process
  (the scanner, each server, wineserver, Xvfb, ...);
- the run's phases: start and planning, server starts, the scans, the outputs;
- for each server, where its requests' time went: in the pipe to the server,
  in the server (freeing the previous library, loading, the rest), back to
  the scanner, in the scanner's session and records, and between requests;
  and the share of its time the server was working on a request.

--events prints every mark too, in time order. Run it inside the Wine
environment the scan needs (scripts/with-wine.sh).
"""
import collections
import os
import statistics
import subprocess
import sys
import tempfile
import time

HZ = os.sysconf("SC_CLK_TCK")


def process_times():
    """What every process has used: pid -> (name, user ticks, system ticks, switches)."""
    times = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().split(b"\0")[0].decode(errors="replace")
            with open(f"/proc/{pid}/status") as f:
                switches = sum(
                    int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt")
                )
        except (OSError, ValueError):
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        if command:  # Wine's processes show their Windows program here
            name = command.replace("\\", "/").rsplit("/", 1)[-1]
        fields = stat[stat.rindex(")") + 2 :].split()
        times[int(pid)] = (name, int(fields[11]), int(fields[12]), switches)
    return times


def machine_ticks():
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:9]]
    return values[3] + values[4], sum(values)


def run_sampled(command, env):
    """Runs the command; returns (wall seconds, busy share, [(cpu, name, pid, user,
    system, switches)] of the processes that used CPU meanwhile, exit code)."""
    before = process_times()
    last = dict(before)
    idle0, total0 = machine_ticks()
    start = time.monotonic()
    child = subprocess.Popen(command, env=env)
    while child.poll() is None:
        last.update(process_times())
        time.sleep(0.05)
    last.update(process_times())
    wall = time.monotonic() - start
    idle1, total1 = machine_ticks()
    busy = 1 - (idle1 - idle0) / max(1, total1 - total0)
    used = []
    for pid, (name, user, system, switches) in last.items():
        _, user0, system0, switches0 = before.get(pid, (name, 0, 0, 0))
        user, system = (user - user0) / HZ, (system - system0) / HZ
        if user + system >= 0.01 and pid != os.getpid():
            used.append((user + system, name, pid, user, system, switches - switches0))
    return wall, busy, sorted(used, reverse=True), child.returncode


Mark = collections.namedtuple("Mark", "time thread event detail")


def read_marks(folder):
    """Windows process id -> (program, [Mark]) from the files of a run."""
    processes = {}
    for name in os.listdir(folder):
        if not name.endswith(".tsv"):
            continue
        program, marks = "?", []
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if fields[0] == "#program":
                    program = fields[1].replace("\\", "/").rsplit("/", 1)[-1]
                elif len(fields) == 4:
                    marks.append(Mark(float(fields[0]), fields[1], fields[2], fields[3]))
        processes[int(name[:-4])] = (program, sorted(marks))
    return processes


def ms(seconds):
    return f"{seconds * 1000:8.1f}"


def phase_table(title, phases, count):
    print(f"  {title}: {count} requests; ms per request: median / mean / sum")
    for name, values in phases.items():
        if values:
            print(
                f"    {name:34s} {ms(statistics.median(values))} {ms(statistics.mean(values))}"
                f" {ms(sum(values))}"
            )


def first(marks, event, detail=None):
    for m in marks:
        if m.event == event and (detail is None or m.detail == detail):
            return m.time
    return None


def report(folder, show_events):
    processes = read_marks(folder)
    scanner = [p for p, (program, _) in processes.items() if program.startswith("vessimar-scan")]
    servers = [p for p, (program, _) in processes.items() if program.startswith("VessimarScanServer")]
    if not scanner:
        print("no scanner marks: was the command a vessimar-scan run?")
        return
    marks = processes[scanner[0]][1]
    origin = first(marks, "scanner start")
    at = lambda t: f"{(t - origin):7.3f} s" if t is not None else "      -  "
    print("\nPhases of the run (seconds from the scanner's start)")
    print(f"  planned ({first(marks, 'planned') and [m.detail for m in marks if m.event == 'planned'][0]} scans)"
          f"    {at(first(marks, 'planned'))}")
    for pid in sorted(servers, key=lambda p: processes[p][1][0].time if processes[p][1] else 0):
        own = processes[pid][1]
        created = first(marks, "server created", str(pid))
        print(
            f"  server {pid}: create {at(first(marks, 'create server') if created else None)}"
            f"  runs {at(first(own, 'server start'))}  ready {at(first(own, 'prompt'))}"
            f"  first request {at(first(own, 'request'))}  last answer {at(own[-1].time if own else None)}"
        )
    print(f"  scans done          {at(first(marks, 'scans done'))}")
    print(f"  outputs written     {at(first(marks, 'outputs written'))}")

    # The scanner's worker threads: which server each one sends to.
    worker_of = {}
    for m in marks:
        if m.event == "send":
            worker_of[int(m.detail)] = m.thread
    print("\nRequests, server by server")
    for pid in servers:
        own = processes[pid][1]
        worker = worker_of.get(pid)
        sends = [m.time for m in marks if m.event == "send" and m.detail == str(pid)]
        backs = [m.time for m in marks if m.event == "received prompt" and m.detail == str(pid)]
        results = [m.time for m in marks if m.event == "result" and m.thread == worker]
        recorded = [m.time for m in marks if m.event == "recorded" and m.thread == worker]
        requests = [m for m in own if m.event == "request"]
        phases = collections.OrderedDict(
            (name, [])
            for name in (
                "scanner -> server (pipe, wake-up)",
                "server: free the previous library",
                "server: load the library",
                "server: the rest of the request",
                "server -> scanner (pipe, wake-up)",
                "scanner: session handles the answer",
                "scanner: record and progress",
                "scanner: until the next request",
            )
        )
        values = list(phases.values())
        # The first prompt is the server's greeting; the one after request i
        # is prompt i + 1, and so is the scanner's (one request at a time).
        prompts = [m.time for m in own if m.event == "prompt"]
        working = 0.0
        for i, request in enumerate(requests):
            if i + 1 >= len(prompts) or i >= len(sends):
                break
            prompt = prompts[i + 1]
            inside = [m for m in own if request.time <= m.time <= prompt]
            freed = next((m.time for m in inside if m.event == "previous freed"), None)
            loaded = next((m.time for m in inside if m.event == "loaded"), None)
            working += prompt - request.time
            values[0].append(request.time - sends[i])
            if freed is not None:
                values[1].append(freed - request.time)
                if loaded is not None:
                    values[2].append(loaded - freed)
                    values[3].append(prompt - loaded)
            if i + 1 >= len(backs) or i >= len(results) or i >= len(recorded):
                continue
            values[4].append(backs[i + 1] - prompt)
            values[5].append(results[i] - backs[i + 1])
            values[6].append(recorded[i] - results[i])
            if i + 1 < len(sends):
                values[7].append(sends[i + 1] - recorded[i])
        span = (own[-1].time - requests[0].time) if requests else 0
        share = f"{100 * working / span:.0f} %" if span > 0 else "-"
        phase_table(f"server {pid} (working {share} of its time from its first request)",
                    phases, len(requests))

    if show_events:
        print("\nEvery mark")
        merged = sorted(
            (m.time, processes[pid][0], pid, m.thread, m.event, m.detail)
            for pid, (_, own) in processes.items()
            for m in own
        )
        for t, program, pid, thread, event, detail in merged:
            print(f"  {t - origin:9.4f} {program[:20]:20s} {pid:6d} {thread:>6s}  {event}  {detail}")


def main(argv):
    show_events = "--events" in argv
    if "--" not in argv:
        print(__doc__)
        return 2
    command = argv[argv.index("--") + 1 :]
    with tempfile.TemporaryDirectory(prefix="vsm-timeline-") as folder:
        env = dict(os.environ)
        env["VSM_TIMELINE"] = "Z:" + folder.replace("/", "\\")
        wall, busy, used, status = run_sampled(command, env)
        print(f"Run: {wall:.2f} s wall, machine busy {100 * busy:.0f} % of {os.cpu_count()} cores"
              f" (exit code {status})")
        print("CPU by process: seconds in all, in user mode, in the kernel; times it waited")
        for seconds, name, pid, user, system, switches in used[:16]:
            print(f"  {name[:28]:28s} {pid:7d} {seconds:7.2f} {user:7.2f} {system:7.2f} {switches:8d}")
        report(folder, show_events)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
