#!/bin/bash
# Builds the product and packs dist/svcrestart-<version>-win32.zip: the exe
# and a short text on its use and exit codes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset i686 >/dev/null
cmake --build build/i686 >/dev/null
version=$(sed -n 's/^project(svcrestart VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
python3 tests/package/package_test.py build/i686/svcrestart.exe --pe32 --max-size 65536

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp build/i686/svcrestart.exe "$stage/"
# Windows line ends: the text is read on Windows.
sed 's/$/\r/' packaging/svcrestart.txt >"$stage/svcrestart.txt"
mkdir -p dist
rm -f "dist/svcrestart-$version-win32.zip"
(cd "$stage" && zip -q -X "$OLDPWD/dist/svcrestart-$version-win32.zip" svcrestart.exe svcrestart.txt)
echo "dist/svcrestart-$version-win32.zip"
unzip -l "dist/svcrestart-$version-win32.zip"
