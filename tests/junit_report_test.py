#!/usr/bin/env python3
"""The --junit report as a CI system meets it.

  junit_report_test.py BIN_DIR SCHEMA WORK_DIR
      Scans fixture plug-ins (a healthy one, one that crashes at 96 kHz in
      blocks of one sample, one that leaves an output unwritten, one whose
      output holds NaN) with vessimar-scan --check full --junit under Wine,
      validates the report against the JUnit XML schema CI systems read
      (SCHEMA, with xmllint), and reads it: a suite a plug-in, a case a step,
      each failure with the check's words and a crash's dump, a warning in
      the suite's output.

Needs DISPLAY and WINEPREFIX of a running Wine environment (with-wine.sh)."""
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

WINE = "/usr/lib/wine/wine64"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main(bin_dir, schema, work):
    shutil.rmtree(work, ignore_errors=True)
    plugins = os.path.join(work, "plugins")
    os.makedirs(plugins)
    settings = {
        "Healthy.dll": "name=Healthy\nparams=2\n",
        "Crash96.dll": "name=Crash96\nprocess=crash\nprocessFaultRate=96000\n"
                       "processFaultFrames=1\nprocessFaultBlock=1\n",
        "Skipper.dll": "name=Skipper & <Co>\nprocess=skipChannel\n",
        "Crusher.dll": "name=Crusher\nprocess=nan\n",
    }
    for name, text in settings.items():
        shutil.copy(os.path.join(bin_dir, "fixture_plugin.dll"), os.path.join(plugins, name))
        with open(os.path.join(plugins, name[:-4] + ".cfg"), "w") as cfg:
            cfg.write(text)
    report = os.path.join(work, "checks.xml")
    out = os.path.join(work, "scan.out")
    with open(out, "wb") as o:
        code = subprocess.run(
            [WINE, os.path.join(bin_dir, "vessimar-scan.exe"), "--check", "full", "--seed", "5",
             "--timeout", "10", "--junit", windows_path(report), "--dumps",
             windows_path(os.path.join(work, "dumps")), windows_path(plugins)],
            stdin=subprocess.DEVNULL, stdout=o, stderr=subprocess.STDOUT, timeout=240).returncode
    output = open(out, encoding="utf-8", errors="replace").read()
    print(output)
    assert code == 1, f"vessimar-scan ended with {code}: a check that did not pass"

    valid = subprocess.run(["xmllint", "--noout", "--schema", schema, report],
                           capture_output=True, text=True)
    assert valid.returncode == 0, valid.stderr

    suites = {s.get("name").split(" (")[0]: s for s in ElementTree.parse(report).getroot()}
    assert sorted(suites) == ["Crash96", "Crusher", "Healthy", "Skipper & <Co>"], sorted(suites)
    for name, suite in suites.items():
        cases = suite.findall("testcase")
        assert int(suite.get("tests")) == len(cases), name
        assert int(suite.get("failures")) == len([c for c in cases if c.find("failure") is not None])
        assert int(suite.get("skipped")) == len([c for c in cases if c.find("skipped") is not None])
        assert all(c.get("classname") == suite.get("name") for c in cases), name

    healthy = {c.get("name"): c for c in suites["Healthy"].findall("testcase")}
    assert "setups" in healthy and "buffers" in healthy and "effOpen" in healthy, sorted(healthy)
    assert all(c.find("failure") is None for c in healthy.values())
    assert healthy["editor"].find("skipped").get("message") == "it has no editor"

    crash = [c for c in suites["Crash96"].findall("testcase") if c.find("failure") is not None]
    assert [c.get("name") for c in crash] == ["setups"], [c.get("name") for c in crash]
    failure = crash[0].find("failure")
    assert failure.get("type") == "crashed", failure.attrib
    assert failure.get("message").startswith(
        "While tested across sample rates and block sizes (96000 Hz, 1 sample a block, "
        "block 1): The plug-in crashed the scan server"), failure.get("message")
    assert "\nDump: " in failure.text and failure.text.rstrip().endswith(".mdmp"), failure.text

    skipper = {c.get("name"): c for c in suites["Skipper & <Co>"].findall("testcase")}
    assert skipper["buffers"].find("failure").get("message") == (
        "It left 480 of the 480 samples of its output 2 unwritten (block 1): a host plays "
        "whatever its buffer held"), skipper["buffers"].find("failure").attrib

    warned = suites["Crusher"].find("system-out").text
    assert "Warning: Its output held " in warned, warned
    print("junit report: valid, every suite and case as the checks ended")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
