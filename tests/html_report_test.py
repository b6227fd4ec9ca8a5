#!/usr/bin/env python3
"""The --html page as a browser and a person meet it.

  html_report_test.py scan BIN_DIR WORK_DIR
      Scans fixture plug-ins (a crash, a dialog that blocks, a hang, a shell
      with a crashing member, an error, a name that is a script) with vessimar-scan
      --check --html under Wine (each plug-in described is checked; one
      editor pictured), and renders a page of made-up records (a blocked dialog
      with its picture, missing DLLs, cached results) with vsm_render_html.
      Writes WORK_DIR/pages.json: each page with what it must show.
      The made-up records include a VST 3 module with two classes, one
      crashed; the scan's records are VST 2 but for a DLL that is no plug-in.
  html_report_test.py parse WORK_DIR
      Reads every page with Python's HTML parser: tags balanced, no script
      but ours (its hash in the page's policy), nothing loaded from
      elsewhere (no attribute, and no @import or url() in the style, that
      refers outside the page), one row per DLL and shell member with its status badge
      and format, failures first, untrusted names as text.
  html_report_test.py browser WORK_DIR NODE_MODULES BROWSER_SCRIPT
      Opens every page in headless Chromium (playwright-core): see
      html_report_browser.js. Skipped (exit code 77) only when Chromium,
      Node.js or playwright-core is not installed.

Needs DISPLAY and WINEPREFIX of a running Wine environment for scan
(with-wine.sh)."""
import base64
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib
from html.parser import HTMLParser

SKIPPED = 77
WINE = "/usr/lib/wine/wine64"
CHROMIUM = "/usr/bin/chromium"
SCRIPT_NAME = "<script>alert(1)</script>"
ATTRIBUTE_VENDOR = "\"'><img src=x onerror=alert(2)>"
FAILURES = ("crashed", "timeout", "blocked", "error", "unsupported")
FORMATS = {"vst2": "VST 2", "vst3": "VST 3", "": ""}
CELLS = 10  # Status, Name, Vendor, Version, Category, Format, Arch, MIDI, Time, File
CHECKED_CELLS = 11  # ... Time, First use, File: a page of checked plug-ins
FORMAT_CELL = 5


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def png(width, height):
    """A small opaque RGB PNG: a title bar over a grey body, like a dialog."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes((40, 90, 200) if y < 8 else (236, 236, 236) if 2 < x < width - 3 else (90, 90, 90))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def pictures_of(document):
    """The pictures a scan's records name, as the page must embed them: the
    dialogs' in the table, then the editors' in the gallery after it."""
    dialogs, editors = [], []
    for record in document["plugins"]:
        dialogs.append((record.get("dialog") or {}).get("windowShot", ""))
        for plugin in [record] + record.get("members", []):
            editors.append((plugin.get("check") or {}).get("editorPicture", ""))
    pictures = []
    for shot in dialogs + editors:
        if not shot:
            continue
        data = open(shot[2:].replace("\\", "/"), "rb").read()  # Z:\... is the Linux path
        width, height = struct.unpack(">II", data[16:24])  # from the IHDR chunk
        pictures.append({"width": width, "height": height,
                         "bytes": base64.b64encode(data).decode()})
    return pictures


def rows_of(document):
    """The page's rows in the records' order: name shown, effective status,
    and format (a member's own, else its module's; none at all is VST 2, but
    for a DLL that is no plug-in)."""
    rows = []

    def row(record, shown_name, module_format):
        status = record.get("status", "")
        rows.append({"name": shown_name, "status": status, "cached": record.get("cached", False),
                     "format": record.get("format") or module_format,
                     "check": (record.get("check") or {}).get("verdict", "")})

    for record in document["plugins"]:
        path = record.get("path", "")
        module_format = record.get("format") or ("" if record.get("status") == "notPlugin" else "vst2")
        row(record, record.get("name") or path.replace("/", "\\").rsplit("\\", 1)[-1], module_format)
        for member in record.get("members", []):
            row(member, member.get("name") or member.get("memberName", ""), module_format)
    return rows


def run_wine(work, name, command):
    """Runs a Windows program with its output in files, not pipes: a Wine
    service it happens to start would keep a pipe open long after it ends."""
    out, err = os.path.join(work, name + ".out"), os.path.join(work, name + ".err")
    with open(out, "wb") as o, open(err, "wb") as e:
        code = subprocess.run([WINE] + command, stdin=subprocess.DEVNULL, stdout=o, stderr=e,
                              timeout=240).returncode
    return code, open(out, encoding="utf-8", errors="replace").read(), \
        open(err, encoding="utf-8", errors="replace").read()


def scan(bin_dir, work):
    shutil.rmtree(work, ignore_errors=True)
    plugins = os.path.join(work, "plugins")
    os.makedirs(plugins)
    fixture = os.path.join(bin_dir, "fixture_plugin.dll")
    settings = {
        "crash.dll": "name=Crash Test\nentry=fault\n",
        "hang.dll": "name=Hang Test\nhang=dialog\ndialogTitle=Licence - Html Report\n",
        "sleep.dll": "name=Sleeper\nhang=sleep\n",
        "shell.dll": "name=Bundle\nvendor=Fixture Labs\ncategory=10\nuseCurrentId=1\nmemberCategory=2\n"
                     "shells=41414141:Alpha|42424242:Bravo|43434343:Boom\nfaultOnId=43434343\n",
        "broken.dll": "name=Broken\nentry=null\n",
        "script.dll": f"name={SCRIPT_NAME}\nvendor={ATTRIBUTE_VENDOR}\ncategory=1\n",
        "zeta.dll": "name=Zeta Delay\nvendor=Acme Audio\ncategory=1\nwantMidi=1\neditor=1\n",
    }
    for name, text in settings.items():
        shutil.copy(fixture, os.path.join(plugins, name))
        with open(os.path.join(plugins, name[:-4] + ".cfg"), "w") as cfg:
            cfg.write(text)
    shutil.copy(os.path.join(bin_dir, "fixture_not_plugin.dll"), os.path.join(plugins, "helper.dll"))

    scan_html, scan_json = os.path.join(work, "scan.html"), os.path.join(work, "scan.json")
    code, output, errors = run_wine(work, "scan", [
        os.path.join(bin_dir, "vessimar-scan.exe"), "--check", "--jobs", "2", "--timeout", "5", "--html",
        windows_path(scan_html), "--json", windows_path(scan_json), "--dumps",
        windows_path(os.path.join(work, "dumps")), windows_path(plugins)])
    print(output)
    assert code == 1, f"vessimar-scan ended with {code}: {errors}"
    scanned = json.load(open(scan_json, encoding="utf-8"))
    statuses = {r["path"].rsplit("\\", 1)[-1]: r["status"] for r in scanned["plugins"]}
    assert statuses == {"broken.dll": "error", "crash.dll": "crashed", "hang.dll": "blocked",
                        "sleep.dll": "timeout", "helper.dll": "notPlugin", "script.dll": "ok",
                        "shell.dll": "ok", "zeta.dll": "ok"}, statuses
    zeta = next(r for r in scanned["plugins"] if r["path"].endswith("zeta.dll"))
    assert zeta["check"]["verdict"] == "passed" and zeta["check"]["editorPicture"], zeta

    # Records no fixture scan gives yet, through the same renderer.
    shot = os.path.join(work, "dialog.png")
    with open(shot, "wb") as f:
        f.write(png(96, 60))
    made_up = {"plugins": [
        {"path": "C:\\VST\\Activate.dll", "architecture": "x64", "status": "blocked", "error":
         "A dialog stopped the scan", "scanSeconds": 4.25,
         "dialog": {"title": "Activate <Blocked> Synth", "text": "Enter your serial number.\nThen press OK.",
                    "windowShot": windows_path(shot)}},
        {"path": "C:\\VST\\Vanished.dll", "architecture": "x64", "status": "blocked", "error": "A dialog",
         "dialog": {"title": "Gone", "windowShot": windows_path(os.path.join(work, "no-such.png"))}},
        {"path": "C:\\VST\\NeedsRuntime.dll", "architecture": "x64", "status": "error",
         "error": "The DLL could not be loaded", "missingDlls": ["MSVCP140.dll", "VCRUNTIME140_1.dll"]},
        {"path": "C:\\VST\\Old.dll", "architecture": "x86", "status": "crashed", "cached": True,
         "error": "A fail-fast", "exitCode": 3221226505, "dumpPath": "C:\\dumps\\old.mdmp",
         "crash": {"code": "0xC0000409", "what": "a fail-fast", "module": "Old.dll", "offset": "0x1f00",
                   "stage": "Calling entry point..."}},
        {"path": "C:\\VST\\Reverb.dll", "architecture": "x64", "status": "ok", "cached": True,
         "name": "Cached Reverb", "vendor": "O'Brien & Sons", "version": "2.0.0.0", "categoryName": "Effect",
         "wantsMidi": False, "sendsMidi": False, "scanSeconds": 0.5},
        {"path": "C:\\VST\\Bold.dll", "architecture": "x64", "status": "ok", "name": "<b>bold</b> & \"quoted\"",
         "vendor": "Vendor", "categoryName": "Synth", "wantsMidi": True, "sendsMidi": True, "scanSeconds": 1.5},
        {"path": "C:\\VST\\x86\\Mono.dll", "architecture": "x86", "status": "skipped",
         "error": "Not scanned: 32-bit DLLs are skipped (--skip-x86)"},
        {"path": "C:\\VST\\readme.txt.dll", "architecture": "", "status": "unsupported",
         "error": "Not a PE file: no MZ signature"},
        {"path": "C:\\VST3\\Twin.vst3", "format": "vst3", "architecture": "x64", "status": "ok",
         "name": "Twin", "vendor": "Acme Audio", "scanSeconds": 2.5, "members": [
             {"memberId": "0123456789ABCDEF0123456789ABCDEF", "memberName": "Twin EQ", "format": "vst3",
              "architecture": "x64", "status": "ok", "error": "", "name": "Twin EQ", "vendor": "Acme Audio",
              "version": "1.0.0", "categoryName": "Fx|EQ", "subCategories": ["Fx", "EQ"],
              "sdkVersion": "VST 3.7.9", "cid": "0123456789ABCDEF0123456789ABCDEF", "numInputs": 2,
              "numOutputs": 2, "wantsMidi": False, "sendsMidi": False, "scanSeconds": 0.75},
             {"memberId": "FEDCBA9876543210FEDCBA9876543210", "memberName": "Twin Synth", "format": "vst3",
              "architecture": "x64", "status": "crashed", "error": "The plug-in crashed the scan server",
              "exitCode": 3221225477, "dumpPath": "C:\\dumps\\twin.mdmp",
              "crash": {"code": "0xC0000005", "what": "access violation reading 0x0", "module": "Twin.vst3",
                        "offset": "0x2a0", "stage": "Creating the class..."}}]},
    ]}
    records = os.path.join(work, "made-up.json")
    with open(records, "w", encoding="utf-8") as f:
        json.dump(made_up, f)
    made_up_html = os.path.join(work, "made-up.html")
    code, _, errors = run_wine(work, "render", [os.path.join(bin_dir, "vsm_render_html.exe"),
                                                windows_path(records), windows_path(made_up_html)])
    assert code == 0, errors

    pages = [
        {"file": scan_html, "rows": rows_of(scanned), "scriptName": SCRIPT_NAME, "cells": CHECKED_CELLS,
         "pictures": pictures_of(scanned),
         "filter": {"text": "zeta", "names": ["Zeta Delay"]}},
        {"file": made_up_html, "rows": rows_of(made_up), "scriptName": None,
         "pictures": [{"width": 96, "height": 60, "bytes": base64.b64encode(png(96, 60)).decode()}],
         "unreadablePicture": windows_path(os.path.join(work, "no-such.png")),
         "filter": {"text": "o'brien", "names": ["Cached Reverb"]}},
    ]
    with open(os.path.join(work, "pages.json"), "w", encoding="utf-8") as f:
        json.dump(pages, f, indent=1)
    print("2 pages written")


# What in a style sheet makes the browser fetch something: an import, or a
# url() whose target is not data inside the page.
STYLE_IMPORT = re.compile(r"@import", re.IGNORECASE)
STYLE_URL = re.compile(r"url\(([^)]*)", re.IGNORECASE)


def style_fetches(style):
    """What a style text would load from outside the page."""
    found = ["@import in the style" for _ in STYLE_IMPORT.finditer(style)]
    for match in STYLE_URL.finditer(style):
        target = match.group(1).strip().strip("'\"").strip()
        if not target.startswith("data:"):
            found.append(f"url({target!r}) in the style refers outside the page")
    return found


VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class CPage(HTMLParser):
    """Collects what the checks need, and every way the page breaks our rules."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.problems, self.stack, self.scripts, self.styles = [], [], [], []
        self.policy, self.entries, self.images, self.text = None, [], [], []
        self.cell = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for name, value in attrs:
            if name.startswith("on"):
                self.problems.append(f"event handler attribute {name} on <{tag}>")
            inside = (value or "").startswith("data:") or \
                (name == "href" and (value or "").startswith("#"))  # a place in the page itself
            if name in ("src", "href", "action", "formaction", "srcset", "poster", "background") and \
                    not inside:
                self.problems.append(f"<{tag} {name}={value!r}> refers outside the page")
            if name == "style":
                self.problems.append(f"style attribute on <{tag}>")
        if tag in ("link", "iframe", "object", "embed", "base", "form"):
            self.problems.append(f"<{tag}> in the page")
        if tag == "script":
            if attrs:
                self.problems.append(f"<script> with attributes {attrs}")
            self.scripts.append("")
        if tag == "style":
            self.styles.append("")
        if tag == "meta" and a.get("http-equiv", "").lower() == "content-security-policy":
            self.policy = a.get("content")
        if tag == "img":
            self.images.append(a)
        if tag == "tbody" and "entry" in (a.get("class") or "").split():
            self.entries.append({"status": a.get("data-status", ""), "format": a.get("data-format", ""),
                                 "cells": [], "badges": [],
                                 "failed": "failed" in a["class"].split(), "order": a.get("data-order")})
        if self.entries and self.stack[-2:] == ["tbody", "tr"] and tag == "td" and \
                not self.entries[-1].get("done"):
            self.entries[-1]["cells"].append("")
            self.cell = len(self.stack)
        if tag == "span" and self.cell is not None and "badge" in (a.get("class") or "").split():
            self.entries[-1]["badges"].append(a["class"].split()[1])
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag in VOID:
            self.problems.append(f"</{tag}> closes a void element")
            return
        if not self.stack or self.stack[-1] != tag:
            self.problems.append(f"</{tag}> closes <{self.stack[-1] if self.stack else None}>")
            return
        self.stack.pop()
        if self.cell is not None and len(self.stack) <= self.cell:
            self.cell = None
        if tag == "tr" and self.entries and self.stack[-1:] == ["tbody"]:
            self.entries[-1]["done"] = True

    def handle_data(self, data):
        if self.stack and self.stack[-1] == "script":
            self.scripts[-1] += data
        elif self.stack and self.stack[-1] == "style":
            self.styles[-1] += data
        else:
            self.text.append(data)
            if self.cell is not None:
                self.entries[-1]["cells"][-1] += data


def parse(work):
    pages = json.load(open(os.path.join(work, "pages.json"), encoding="utf-8"))
    failures = 0
    for page in pages:
        source = open(page["file"], encoding="utf-8").read()
        parser = CPage()
        parser.feed(source)
        parser.close()
        problems = list(parser.problems)
        if parser.stack != []:
            problems.append(f"elements left open: {parser.stack}")
        if not source.startswith("<!DOCTYPE html>"):
            problems.append("no doctype")
        # Our script and style are the only ones, and the policy allows them by hash alone.
        if len(parser.scripts) != 1 or len(parser.styles) != 1:
            problems.append(f"{len(parser.scripts)} scripts and {len(parser.styles)} styles, not one each")
        policy = parser.policy or ""
        for kind, texts in (("script-src", parser.scripts), ("style-src", parser.styles)):
            for text in texts:
                digest = base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()
                if f"{kind} 'sha256-{digest}'" not in policy:
                    problems.append(f"{kind} of the policy does not allow the page's own by its hash")
        for rule in ("default-src 'none'", "img-src data:"):
            if rule not in policy:
                problems.append(f"policy lacks {rule}: {policy}")
        if "unsafe-inline" in policy:
            problems.append("policy allows any inline code")
        for style in parser.styles:
            problems += style_fetches(style)
        # One row per DLL and member, each with its status badge; failures first.
        rows = page["rows"]
        if len(parser.entries) != len(rows):
            problems.append(f"{len(parser.entries)} rows for {len(rows)} records")
        expected = sorted(range(len(rows)), key=lambda i: rows[i]["status"] not in FAILURES)
        for entry, i in zip(parser.entries, expected):
            row = rows[i]
            name = entry["cells"][1] if len(entry["cells"]) > 1 else None
            if len(entry["cells"]) != page.get("cells", CELLS):
                problems.append(f"row of {row['name']!r} has {len(entry['cells'])} cells")
            elif entry["cells"][FORMAT_CELL] != FORMATS[row["format"]] or entry["format"] != row["format"]:
                problems.append(f"row of {row['name']!r}: format {entry['cells'][FORMAT_CELL]!r} "
                                f"({entry['format']!r}), expected {FORMATS[row['format']]!r}")
            if name is None or not name.startswith(row["name"]):
                problems.append(f"row {entry['order']}: name {name!r}, expected {row['name']!r}")
            wanted = ["s-" + row["status"] if row["status"] else "s-other"] + \
                (["s-cached"] if row["cached"] else []) + (["c-" + row["check"]] if row["check"] else [])
            if entry["badges"] != wanted:
                problems.append(f"row of {row['name']!r}: badges {entry['badges']}, expected {wanted}")
            if entry["failed"] != (row["status"] in FAILURES):
                problems.append(f"row of {row['name']!r} failed={entry['failed']}")
        # Untrusted texts arrive as text, never as markup.
        if page["scriptName"]:
            if not any(e["cells"][1] == page["scriptName"] for e in parser.entries if len(e["cells"]) > 1):
                problems.append(f"no row named {page['scriptName']!r} as text")
            if "alert" in "".join(parser.scripts):
                problems.append("a plug-in's text reached the script")
            if ATTRIBUTE_VENDOR not in "".join(parser.text):
                problems.append("the vendor with quotes is not shown as it is")
        if len(parser.images) != len(page["pictures"]):
            problems.append(f"{len(parser.images)} pictures, expected {len(page['pictures'])}")
        for image, picture in zip(parser.images, page["pictures"]):
            src = image.get("src", "")
            if src != "data:image/png;base64," + picture["bytes"]:
                problems.append(f"picture src is not the PNG file's bytes: {src[:60]}")
        if page.get("unreadablePicture") and page["unreadablePicture"] not in "".join(parser.text):
            problems.append("the unreadable picture's path is not named")
        name = os.path.basename(page["file"])
        for problem in problems:
            print(f"FAIL {name}: {problem}")
        print(f"{name}: {len(parser.entries)} rows, {len(parser.images)} pictures, "
              f"{'ok' if not problems else str(len(problems)) + ' problems'}")
        failures += bool(problems)
    print(f"{len(pages) - failures} passed, {failures} failed")
    return 1 if failures else 0


def browser(work, modules, script):
    missing = [what for what, there in (("Chromium (" + CHROMIUM + ")", os.access(CHROMIUM, os.X_OK)),
                                        ("Node.js", shutil.which("node")),
                                        ("playwright-core in " + modules,
                                         os.path.isdir(os.path.join(modules, "playwright-core"))))
               if not there]
    if missing:
        print("SKIPPED: the browser test needs " + ", ".join(missing) +
              "; scripts/install-deps.sh installs them")
        return SKIPPED
    run = subprocess.run(["node", script, modules, os.path.join(work, "pages.json")], timeout=240)
    return run.returncode


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "scan" and len(sys.argv) == 4:
        scan(sys.argv[2], sys.argv[3])
        return 0
    if command == "parse" and len(sys.argv) == 3:
        return parse(sys.argv[2])
    if command == "browser" and len(sys.argv) == 5:
        return browser(*sys.argv[2:])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
