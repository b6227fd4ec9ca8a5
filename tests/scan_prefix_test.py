#!/usr/bin/env python3
"""scripts/scan.sh --prefix in a Wine prefix that is not ours, as a user's.

  scan_prefix_test.py SOURCE_DIR BIN_DIR WORK_DIR

Sets up a prefix of its own in WORK_DIR/prefix with with-wine.sh (once; later
runs reuse it), names a VST 2 folder in it with HKCU\\Software\\VST
VSTPluginsPath, and puts plug-ins where Windows hosts look for them: a copy
of the Effect example in that folder, and the Instruments VST 3 bundle in
C:\\Program Files\\Common Files\\VST3. Then, with no path given:

1. no Wine session running in the prefix: scan.sh --prefix finds and scans
   both; no registry key or value of the prefix was added, changed or
   removed, no file in it changed, and no process of the run is left (no
   wineserver for the prefix, no Xvfb, nothing else);
2. a session running in the prefix (with-wine.sh, standing for the user's
   programs, with its persistent wineserver and desktop on another display):
   the same scan, and afterwards every process of that session still runs,
   and none of the scan's is left.

WINEPREFIX names a folder that is no prefix, to show that --prefix wins.
Every process of a scan is found by a mark in its environment, which Wine
hands on to everything it starts."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import uuid

WINE = "/usr/lib/wine/wine64"
VST2_FOLDER = r"C:\Audio\VST Plugins"  # a space in it, as in real ones
VST2_DIR = "drive_c/Audio/VST Plugins"
VST3_DIR = "drive_c/Program Files/Common Files/VST3"
REGISTRY_FILES = ("system.reg", "user.reg", "userdef.reg")
# Wine 8 writes into the display adapter's key, as each new session's
# desktop process registers the adapter, the time it did and (the first
# time a session's desktop gets that far, which a short set-up session may
# not) the link to the adapter's video key: whichever program starts a
# session in the prefix, not what it does.
SESSION_STAMPS = (re.compile(r"^system\\\\currentcontrolset\\\\control\\\\class\\\\"
                             r"\{4d36e968-e325-11ce-bfc1-08002be10318\}\\\\\d{4}$"),
                  ('"DriverDateData"', '"SymbolicLinkValue"'))

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)
    return condition


def read_registry(path):
    """A Wine registry file as {key: {value name: data}}, the key names in
    lower case; the time after each key and its #time line, which Wine
    rewrites on every save, left out."""
    keys = {"": {}}
    values = keys[""]
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        while line.endswith("\\") and i + 1 < len(lines) and not line.startswith("["):
            i += 1
            line = line[:-1] + lines[i].lstrip()
        i += 1
        header = re.match(r"^\[(.*)\](?: \d+)?$", line)
        if header:
            values = keys.setdefault(header.group(1).lower(), {})
        elif line.startswith("#time=") or not line:
            continue
        else:
            value = re.match(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
            name, data = (value.group(1), value.group(2)) if value else (line, "")
            values[name] = data
    return keys


def registry_of(prefix):
    return {name: read_registry(os.path.join(prefix, name)) for name in REGISTRY_FILES}


def registry_changes(before, after):
    changes = []
    for name in REGISTRY_FILES:
        old, new = before[name], after[name]
        for key in sorted(set(old) | set(new)):
            if key not in new:
                changes.append(f"{name}: key [{key}] removed")
                continue
            if key not in old:
                changes.append(f"{name}: key [{key}] added")
                continue
            for value in sorted(set(old[key]) | set(new[key])):
                if old[key].get(value) == new[key].get(value):
                    continue
                if SESSION_STAMPS[0].match(key) and value in SESSION_STAMPS[1]:
                    continue
                changes.append(f"{name}: [{key}] {value}: {old[key].get(value)} -> {new[key].get(value)}")
    return changes


def files_of(prefix):
    """Every file, folder and link of the prefix but the registry files
    (compared by content): a file with its size, time and mode, a link with
    what it points to (Wine makes the links of its serial ports anew in every
    session), a folder by being there."""
    found = {}
    for folder, dirs, files in os.walk(prefix):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, prefix)
            if rel in REGISTRY_FILES:
                continue
            if os.path.islink(path):
                found[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[rel] = ("folder",)
            else:
                st = os.lstat(path)
                found[rel] = (st.st_size, st.st_mtime_ns, st.st_mode)
    return found


def processes():
    """{pid: (name, environment as bytes)} of the processes we may look at."""
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        found[int(pid)] = (name, environment)
    return found


def marked(mark):
    return {pid: name for pid, (name, env) in processes().items() if mark.encode() in env}


def in_prefix(prefix):
    entry = f"WINEPREFIX={prefix}".encode()
    return {pid: name for pid, (name, env) in processes().items() if entry in env}


def prefix_servers(prefix):
    """The wineservers serving the prefix: each runs in a folder named
    server-<device>-<inode> of the prefix folder, in hex."""
    st = os.stat(prefix)
    folder = f"server-{st.st_dev:x}-{st.st_ino:x}"
    servers = []
    for pid, (name, _) in processes().items():
        if not name.startswith("wineserver"):
            continue
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/cwd")) == folder:
                servers.append(pid)
        except OSError:
            pass
    return servers


# Run in the prefix by with-wine.sh: the VST 2 folder named, and the settings
# with-wine.sh gives its prefixes (crash dialogs off, windows unmanaged)
# taken away again, as a user's prefix has none of them: a scan that wrote
# them would otherwise go unseen.
SET_UP = r"""
wine=$1 folder=$2
$wine reg add 'HKCU\Software\VST' /v VSTPluginsPath /t REG_SZ /d "$folder" /f >/dev/null
$wine reg delete 'HKCU\Software\Wine\WineDbg' /f >/dev/null 2>&1 || true
$wine reg delete 'HKCU\Software\Wine\X11 Driver' /f >/dev/null 2>&1 || true
"""


def set_up(source, bin_dir, prefix):
    with_wine = os.path.join(source, "scripts", "with-wine.sh")
    # The session after the one that made a prefix still tidies up after it
    # (keys made volatile, the serial ports' links made anew): a session of
    # its own, so that the scan's is not blamed for it.
    if not os.path.exists(os.path.join(prefix, ".vsm-ready")):
        subprocess.run([with_wine, prefix, "/bin/true"], check=True, timeout=900,
                       stdin=subprocess.DEVNULL)
    subprocess.run([with_wine, prefix, "bash", "-c", SET_UP, "set-up", WINE, VST2_FOLDER],
                   check=True, timeout=900, stdin=subprocess.DEVNULL)
    examples = os.path.join(bin_dir, "examples")
    vst2 = os.path.join(prefix, VST2_DIR)
    vst3 = os.path.join(prefix, VST3_DIR)
    for folder in (vst2, vst3):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    for name in ("Effect.dll", "Effect.cfg"):
        shutil.copy2(os.path.join(examples, name), vst2)
    # Without the logs of earlier scans of the examples.
    shutil.copytree(os.path.join(examples, "Instruments.vst3"),
                    os.path.join(vst3, "Instruments.vst3"), ignore=shutil.ignore_patterns("*.log"))


def scan(source, work, prefix, label):
    """scan.sh --prefix with no path; returns the run's mark and its JSON."""
    mark = f"VSM_PREFIX_TEST_RUN={uuid.uuid4()}"
    results = os.path.join(work, f"{label}.json")
    if os.path.exists(results):
        os.remove(results)
    env = {k: v for k, v in os.environ.items() if k not in ("VST_PATH", "VST3_PATH")}
    env.update({"VSM_SCAN_NO_BUILD": "1", "WINEPREFIX": os.path.join(work, "not-a-prefix")})
    env[mark.split("=")[0]] = mark.split("=")[1]
    started = time.monotonic()
    run = subprocess.run([os.path.join(source, "scripts", "scan.sh"), "--prefix", prefix,
                          "--json", results],
                         cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, timeout=600)
    print(f"--- {label}: scan.sh exit status {run.returncode} after "
          f"{time.monotonic() - started:.1f} s\n{run.stdout}{run.stderr}")
    check(run.returncode == 0, f"{label}: scan.sh exit status {run.returncode}, not 0")
    check("in-prefix:" not in run.stderr, f"{label}: in-prefix.sh complained")
    set_aside = "32-bit plug-ins are set aside" in run.stderr
    has_32bit = os.path.exists(os.path.join(prefix, "drive_c/windows/syswow64/kernel32.dll"))
    check(set_aside != has_32bit,
          f"{label}: 32-bit plug-ins {'set aside' if set_aside else 'not set aside'} in a prefix "
          f"{'with' if has_32bit else 'without'} a 32-bit half")
    document = None
    if check(os.path.exists(results), f"{label}: no JSON file written"):
        with open(results, encoding="utf-8") as f:
            document = json.load(f)
    return mark, document


def check_results(label, document):
    if document is None:
        return
    records = document["plugins"]
    where = {r["path"].replace("/", "\\").lower(): r for r in records}
    effect = next((r for p, r in where.items()
                   if p.endswith((VST2_FOLDER[2:] + r"\Effect.dll").lower())), None)
    module = next((r for p, r in where.items()
                   if p.endswith(r"\common files\vst3\instruments.vst3")), None)
    check(len(records) == 2, f"{label}: {len(records)} records, not the 2 installed plug-ins: "
          + ", ".join(r["path"] for r in records))
    if check(effect is not None, f"{label}: the Effect copy in {VST2_FOLDER} was not scanned"):
        check(effect["status"] == "ok" and effect.get("name") == "Example Delay"
              and effect.get("format") == "vst2",
              f"{label}: Effect: {effect['status']} {effect.get('error', '')}")
    if check(module is not None, f"{label}: the Instruments module in Common Files\\VST3 was not scanned"):
        classes = {m.get("name"): m["status"] for m in module.get("members", [])}
        check(module["status"] == "ok" and module.get("format") == "vst3"
              and classes == {"Example Piano": "ok", "Example EQ": "ok"},
              f"{label}: Instruments: {module['status']} {module.get('error', '')}, classes {classes}")


def main():
    source, bin_dir, work = (os.path.abspath(a) for a in sys.argv[1:4])
    prefix = os.path.join(work, "prefix")
    os.makedirs(work, exist_ok=True)

    set_up(source, bin_dir, prefix)
    if prefix_servers(prefix):
        print("a wineserver still serves the test prefix after its set-up", file=sys.stderr)
        return 1
    user_reg = read_registry(os.path.join(prefix, "user.reg"))
    if (user_reg.get(r"software\\vst", {}).get('"VSTPluginsPath"') != '"C:\\\\Audio\\\\VST Plugins"'
            or r"software\\wine\\winedbg" in user_reg):
        print("the set-up did not leave the registry as it should", file=sys.stderr)
        return 1

    # 1. Nothing running in the prefix.
    registry_before = registry_of(prefix)
    files_before = files_of(prefix)
    mark, document = scan(source, work, prefix, "alone")
    check_results("alone", document)
    left = marked(mark)
    check(not left, f"alone: processes of the scan left: {left}")
    servers = prefix_servers(prefix)
    check(not servers, f"alone: a wineserver for the prefix left: {servers}")
    changes = registry_changes(registry_before, registry_of(prefix))
    check(not changes, "alone: the registry changed:\n  " + "\n  ".join(changes))
    # The example plug-ins log what their host did beside themselves: proof
    # that these very copies were loaded, and the only files written.
    logs = [os.path.join(VST2_DIR, "Effect.log"),
            os.path.join(VST3_DIR, "Instruments.vst3/Contents/x86_64-win/Instruments.log")]
    files_after = files_of(prefix)
    for log in logs:
        check(log in files_after and log not in files_before, f"alone: the plug-in did not write {log}")
    changed = sorted(p for p in set(files_before) | set(files_after)
                     if p not in logs and files_before.get(p) != files_after.get(p))
    check(not changed, f"alone: files of the prefix changed: {changed[:20]}")

    # 2. A session of someone else's running in the prefix all along: it lasts
    # until its standard input is closed.
    session = subprocess.Popen([os.path.join(source, "scripts", "with-wine.sh"), prefix,
                                "bash", "-c", "read -r _ || true"], stdin=subprocess.PIPE,
                               start_new_session=True)
    try:
        theirs = {}
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            theirs = in_prefix(prefix)
            if prefix_servers(prefix) and "explorer.exe" in theirs.values():
                break
            time.sleep(0.5)
        server = prefix_servers(prefix)
        if not check(server and "explorer.exe" in theirs.values(),
                     f"session: with-wine.sh did not start a session: {theirs}"):
            return 1
        time.sleep(2)  # its services settle
        theirs = in_prefix(prefix)
        mark, document = scan(source, work, prefix, "session")
        check_results("session", document)
        left = marked(mark)
        check(not left, f"session: processes of the scan left: {left}")
        now = processes()
        gone = {pid: name for pid, name in theirs.items()
                if pid not in now or now[pid][0] != name}
        check(not gone, f"session: processes of the running session ended: {gone}")
        check(prefix_servers(prefix) == server,
              f"session: the session's wineserver {server} is now {prefix_servers(prefix)}")
    finally:
        session.stdin.close()
        try:
            session.wait(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(session.pid, signal.SIGTERM)
            session.wait(timeout=60)

    if failures:
        print(f"{len(failures)} checks failed", file=sys.stderr)
        return 1
    print("scan.sh --prefix: both plug-ins found and scanned, nothing written, nothing left")
    return 0


if __name__ == "__main__":
    sys.exit(main())
