#!/bin/bash
# Builds the product and packs dist/svcrestart-<version>-win32.zip: the exe
# and a short text on its use and exit codes. The version is the project's
# (CMakeLists.txt), as the build wrote it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_presets.sh

build_presets i686
version=$(cat build/i686/version.txt)
python3 tests/package/package_test.py build/i686/svcrestart.exe --pe32 --max-size 65536

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp build/i686/svcrestart.exe build/i686/svcrestart.txt "$stage/"
mkdir -p dist
rm -f "dist/svcrestart-$version-win32.zip"
(cd "$stage" && zip -q -X "$OLDPWD/dist/svcrestart-$version-win32.zip" svcrestart.exe svcrestart.txt)
echo "dist/svcrestart-$version-win32.zip"
unzip -l "dist/svcrestart-$version-win32.zip"
