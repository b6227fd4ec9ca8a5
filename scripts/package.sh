#!/usr/bin/env bash
# Builds both presets and writes the release archive
# dist/vessimar-scan-<version>-windows.zip: one folder with vessimar-scan.exe,
# both servers, README.txt for Windows users and LICENSE.txt. The version is
# resources/version.h's, as in the programs' version resources; the archive's
# contents and the version each program carries are checked before it is
# called done.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in x64 x86; do
    cmake --preset "$preset" >/dev/null
done
cmake --build --preset x64 --target vessimar-scan VessimarScanServer
cmake --build --preset x86 --target VessimarScanServer

number() { sed -n "s/^#define VSM_VERSION_$1 \([0-9][0-9]*\)\$/\1/p" resources/version.h; }
version="$(number MAJOR).$(number MINOR).$(number PATCH).$(number BUILD)"
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "package: resources/version.h gives no version ($version)" >&2
    exit 1
fi

name="vessimar-scan-$version-windows"
programs=(build/x64/bin/vessimar-scan.exe build/x64/bin/VessimarScanServer.x64.exe
          build/x86/bin/VessimarScanServer.x86.exe)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "${programs[@]}" "$stage/$name/"
# Windows line ends, for any Notepad.
sed "s/@VERSION@/$version/g; s/\$/\r/" resources/release-readme.txt > "$stage/$name/README.txt"
sed 's/$/\r/' LICENSE > "$stage/$name/LICENSE.txt"

mkdir -p dist
archive="dist/$name.zip"
rm -f "$archive"
(cd "$stage" && zip -q -X -r "$OLDPWD/$archive" "$name")

# What a Windows user unzips: exactly these files, whole, each program
# carrying this version.
python3 - "$archive" "$name" "$version" <<'EOF'
import sys
import zipfile

archive, name, version = sys.argv[1:]
expected = sorted([f"{name}/", f"{name}/LICENSE.txt", f"{name}/README.txt",
                   f"{name}/VessimarScanServer.x64.exe", f"{name}/VessimarScanServer.x86.exe",
                   f"{name}/vessimar-scan.exe"])
with zipfile.ZipFile(archive) as z:
    listed = sorted(z.namelist())
    if listed != expected:
        sys.exit(f"package: {archive} holds {listed}, expected {expected}")
    broken = z.testzip()
    if broken:
        sys.exit(f"package: {broken} is damaged in {archive}")
    # The version resource's strings are UTF-16: "FileVersion" then the text.
    wanted = version.encode("utf-16-le")
    for entry in expected:
        if entry.endswith(".exe"):
            data = z.read(entry)
            if data[:2] != b"MZ" or wanted not in data:
                sys.exit(f"package: {entry} carries no version {version}")
    if f"Vessimar plug-in scanner {version}" not in z.read(f"{name}/README.txt").decode():
        sys.exit("package: README.txt names no version")
print(f"{archive}: {len(listed) - 1} files")
for entry in listed:
    print("  " + entry)
EOF
