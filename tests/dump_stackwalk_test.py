#!/usr/bin/env python3
"""Every kind of dump the server writes, read by Breakpad's processor.

  dump_stackwalk_test.py BIN_DIR NODE_MODULES WORK_DIR
      Scans fixture plug-ins that fault in each way of the fixtures' table of
      faults that ends in a dump (VST 2, one VST 3 module and one CLAP file)
      with vessimar-scan under Wine, and reads each crash's dump with
      minidump_stackwalk -m (Breakpad's processor, prebuilt in the npm package
      minidump, which install-deps.sh puts into NODE_MODULES; a Linux
      program). For each: the exception's code, the crashed thread with its
      frames, the module the faulting address lies in (the plug-in, or for a
      thread that ran on after its library was freed, the plug-in named by the
      dump's unloaded-module list), and a frame in the plug-in on that
      thread's stack. Skipped (exit code 77) only when the package is not
      installed. fault=failFast and fault=exit end the process with no dump,
      by design; they are not here.

Needs DISPLAY and WINEPREFIX of a running Wine environment (with-wine.sh)."""
import json
import os
import platform
import shutil
import subprocess
import sys

SKIPPED = 77
WINE = "/usr/lib/wine/wine64"
ACCESS = 0xC0000005
STACK_OVERFLOW = 0xC00000FD
ABORT = 0xE0564D01  # the server's own codes (protocol/wire.h)
SCAN_THREAD_ENDED = 0xE0564D05
GCC_EXCEPTION = 0x20474343

# Breakpad's words for the codes it knows; it gives any other in hexadecimal.
REASONS = {"EXCEPTION_ACCESS_VIOLATION_READ": ACCESS, "EXCEPTION_ACCESS_VIOLATION_WRITE": ACCESS,
           "EXCEPTION_ACCESS_VIOLATION_EXEC": ACCESS, "EXCEPTION_STACK_OVERFLOW": STACK_OVERFLOW}

# Where the faulting address lies: in the plug-in's code, in the plug-in's
# code after its library was freed (only the unloaded-module list knows it),
# in another loaded module (a runtime or system function the plug-in called,
# or the server's crash path that made an exception of an abort), or nowhere.
PLUGIN, UNLOADED, ELSEWHERE, NOWHERE = "the plug-in", "the unloaded plug-in", "elsewhere", "nowhere"

# file, settings, exception code, where the fault lies, whether Breakpad's
# walk of the crashed thread reaches a frame of the plug-in. It walks without
# symbols, by frame pointers and by scanning a few hundred bytes of stack for
# a return address: from the crash path's frames of an abort it finds none
# (the scanner's own reading, crash_frame, does), and an ended scan thread
# leaves no stack at all.
CASES = [
    ("Entry.dll", "entry=fault\n", ACCESS, PLUGIN, True),
    ("Dispatch.dll", "faultOn=51\n", ACCESS, PLUGIN, True),
    ("Thread.dll", "faultOn=47\nfault=thread\n", ACCESS, PLUGIN, True),
    ("Overflow.dll", "entry=fault\nfault=stackOverflow\n", STACK_OVERFLOW, PLUGIN, True),
    ("SmallOverflow.dll", "entry=fault\nfault=smallStackOverflow\n", STACK_OVERFLOW, PLUGIN, True),
    ("ThreadOverflow.dll", "faultOn=51\nfault=stackOverflow\nonThread=1\n", STACK_OVERFLOW, PLUGIN,
     True),
    ("Overrun.dll", "entry=fault\nfault=overrun\n", ACCESS, ELSEWHERE, True),
    ("NullCall.dll", "entry=fault\nfault=nullCall\n", ACCESS, NOWHERE, True),
    ("Raise.dll", "entry=fault\nfault=raise\nraiseCode=E0001234\n", 0xE0001234, ELSEWHERE, True),
    ("Throw.dll", "faultOn=45\nfault=throw\n", GCC_EXCEPTION, ELSEWHERE, True),
    ("Abort.dll", "faultOn=48\nfault=abort\n", ABORT, ELSEWHERE, False),
    ("Terminate.dll", "entry=fault\nfault=terminate\n", ABORT, ELSEWHERE, False),
    ("ExitThread.dll", "entry=fault\nfault=exitThread\n", SCAN_THREAD_ENDED, ELSEWHERE, False),
    # Its thread sleeps through the free, then returns into the freed code
    # (the server waits 2 s for the threads a plug-in left).
    ("Unloaded.dll", "faultOn=45\nfault=unloaded\nfaultDelayMs=1000\n", ACCESS, UNLOADED, True),
    ("Module.vst3", "faultIn=GetPluginFactory\n", ACCESS, PLUGIN, True),
    ("Strings.clap", "faultIn=init\n", ACCESS, PLUGIN, True),
]
FIXTURES = {".dll": "fixture_plugin.dll", ".vst3": "fixture_vst3.vst3", ".clap": "fixture_clap.clap"}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path):
    return path[2:].replace("\\", "/") if path.upper().startswith("Z:") else path


def scan(bin_dir, work):
    """Each case's dump, by file name."""
    plugins = os.path.join(work, "plugins")
    os.makedirs(plugins)
    for name, settings, *_ in CASES:
        stem, extension = os.path.splitext(name)
        shutil.copy(os.path.join(bin_dir, FIXTURES[extension]), os.path.join(plugins, name))
        with open(os.path.join(plugins, stem + ".cfg"), "w") as cfg:
            cfg.write(settings)
    results = os.path.join(work, "results.json")
    run = subprocess.run(
        [WINE, os.path.join(bin_dir, "vessimar-scan.exe"), "--timeout", "20", "--json",
         windows_path(results), "--dumps", windows_path(os.path.join(work, "dumps")),
         windows_path(plugins)],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace", timeout=300)
    print(run.stdout + run.stderr)
    dumps = {}
    for record in json.load(open(results, encoding="utf-8"))["plugins"]:
        if record.get("dumpPath"):
            dumps[os.path.basename(linux_path(record["path"]))] = linux_path(record["dumpPath"])
    return dumps


class Walked:
    """What minidump_stackwalk -m says of a dump."""

    def __init__(self, text):
        self.reason, self.thread = "", -1
        self.modules = []  # (file, base, end)
        self.frames = {}  # thread: [(module, offset)]
        for line in text.splitlines():
            fields = line.split("|")
            if fields[0] == "Crash" and len(fields) >= 4:
                self.reason = fields[1]
                self.thread = int(fields[3]) if fields[3].isdigit() else -1
            elif fields[0] == "Module" and len(fields) >= 7:
                self.modules.append((fields[1], int(fields[5], 16), int(fields[6], 16)))
            elif len(fields) == 7 and fields[0].isdigit():
                self.frames.setdefault(int(fields[0]), []).append((fields[2], fields[6]))

    def code(self):
        if self.reason in REASONS:
            return REASONS[self.reason]
        return int(self.reason.split(" ")[0], 16) if self.reason.startswith("0x") else None

    def loaded(self, module):
        return any(m == module for m, _, _ in self.modules)


def check(name, dump, stackwalk, code, fault_in, plugin_frame):
    """The differences from what the case expects, as words."""
    run = subprocess.run([stackwalk, "-m", dump], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        return [f"minidump_stackwalk ended with {run.returncode}: {run.stderr[-2000:]}"]
    walked = Walked(run.stdout)
    problems = []
    if walked.code() != code:
        problems.append(f"exception {walked.reason!r}, not {code:#x}")
    frames = walked.frames.get(walked.thread, [])
    if walked.thread < 0 or not frames:
        problems.append(f"crashed thread {walked.thread} with {len(frames)} frames")
        return problems
    # The first frame is at the faulting instruction: its module is the one
    # the fault lies in, from the module list or the unloaded-module list.
    first = frames[0][0]
    state = "loaded" if walked.loaded(first) else "not loaded"
    if fault_in == PLUGIN and (first != name or state != "loaded"):
        problems.append(f"fault in {first!r} ({state}), not the plug-in")
    elif fault_in == UNLOADED and (first != name or state == "loaded"):
        problems.append(f"fault in {first!r} ({state}), not the unloaded plug-in")
    elif fault_in == ELSEWHERE and (first in ("", name) or state != "loaded"):
        problems.append(f"fault in {first!r} ({state}), not another loaded module")
    elif fault_in == NOWHERE and first:
        problems.append(f"fault in {first!r}, where no module is")
    if plugin_frame and not any(module == name for module, _ in frames):
        problems.append("no frame of the plug-in on the crashed thread: " + repr(frames[:12]))
    if not problems:
        print(f"{name}: {walked.reason} in {first or 'no module'}, frames "
              + ", ".join(f"{m or '?'}+{o}" for m, o in frames[:4]))
    return problems


def main(bin_dir, modules, work):
    stackwalk = os.path.join(modules, "minidump", "bin", "linux-x64", "minidump_stackwalk")
    if platform.system() != "Linux" or platform.machine() != "x86_64":
        print(f"SKIPPED: the prebuilt minidump_stackwalk runs on Linux x86-64, not "
              f"{platform.system()} {platform.machine()}")
        return SKIPPED
    if not os.access(stackwalk, os.X_OK):
        print(f"SKIPPED: the dump test needs minidump_stackwalk ({stackwalk}) from the npm package "
              "minidump; scripts/install-deps.sh installs it")
        return SKIPPED
    shutil.rmtree(work, ignore_errors=True)
    dumps = scan(bin_dir, work)
    failed = 0
    for name, _, code, fault_in, plugin_frame in CASES:
        problems = check(name, dumps[name], stackwalk, code, fault_in, plugin_frame) \
            if name in dumps else ["no dump"]
        for problem in problems:
            print(f"FAILED {name}: {problem}")
        failed += bool(problems)
    print(f"{len(CASES) - failed} of {len(CASES)} dumps read as their faults")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
