#!/bin/bash
# Installs everything the builds and tests need on a fresh Debian 12 machine.
# Safe to run again: it installs only what is missing and re-registers the
# 32-bit emulator only when the registration names another binary.
#
# What it changes on the machine, besides installing packages:
#   - the i386 architecture is added to dpkg (Wine's 32-bit half);
#   - /etc/apt/sources.list.d/bookworm-backports.sources is added: Debian's
#     own bookworm-backports suite, same archive and keyring as the main suite,
#     from which qemu-user and osslsigncode alone are taken;
#   - the binfmt_misc entry qemu-i386 is registered with /usr/bin/qemu-i386;
#   - the binfmt_misc entry wine is registered: a file that starts with "MZ"
#     is run by Wine, so that PowerShell can start a .exe, through the
#     launcher /usr/local/libexec/svcrestart-wine, which this writes;
#   - PowerShell 7 is installed as a .NET tool in /opt/pwsh, and Pester 5.7.1
#     (its NuGet package's module) in /opt/pester.
set -euo pipefail

need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: run as root (packages are installed with apt-get, binfmt_misc is written)" >&2
        exit 1
    fi
}

PACKAGES=(
    cmake ninja-build ccache g++ libgtest-dev python3 file zip unzip
    clang libclang-rt-14-dev
    g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 binutils-mingw-w64
    wine wine64 wine32:i386
    faketime ansible openssl
)
# The 32-bit half of Wine runs through qemu's user-mode emulation. Debian 12's
# own qemu 7.2 needs 75 to 125 s a 32-bit process; the backports' qemu 10
# needs well under a second.
QEMU=/usr/bin/qemu-i386
QEMU_MAJOR_MIN=10
BACKPORTS_LIST=/etc/apt/sources.list.d/bookworm-backports.sources
# Debian 12's own osslsigncode 2.5 cannot sign a PowerShell script
# ("Unrecognized file type"); the backports' 2.9 can.
OSSLSIGNCODE_MIN=2.9
# The PowerShell recipe runs under real PowerShell 7, served as a .NET tool.
PWSH_DIR=/opt/pwsh
PWSH_VERSION=7.6.9
# Pester, for the tests of the PowerShell step on one machine: its module
# from its NuGet package, in PESTER_DIR/Pester/VERSION.
PESTER_DIR=/opt/pester
PESTER_VERSION=5.7.1
# PowerShell 7.6 runs on .NET 10.
DOTNET_SDK=10.0

# One question to dpkg for every package: the script runs before each build.
# A package of the machine's own architecture may carry it in its name.
# dpkg-query fails on a package it has never heard of: the others still count.
installed_packages=$({ dpkg-query -W -f='${binary:Package} ${Status}\n' "${PACKAGES[@]}" qemu-user osslsigncode \
    2>/dev/null || true; } |
    awk -v native=":$(dpkg --print-architecture)" \
        '$(NF - 1) == "ok" && $NF == "installed" { name = $1; sub(native "$", "", name); print name }')
installed() {
    grep -qx -- "$1" <<<"$installed_packages"
}

qemu_major() {
    "$QEMU" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p'
}

# The archive of the main suite, read from the machine's own sources, so that
# backports come from the same place as everything else.
main_archive() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -e "$file" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             /(^|\n)Suites:([^\n]* )?bookworm( |\n|$)/ {
                 for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); split($i, u, " "); print u[1]; exit }
             }' "$file"
    done
    if [ -e /etc/apt/sources.list ]; then
        awk '$1 == "deb" && $3 == "bookworm" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i; exit } }' \
            /etc/apt/sources.list
    fi
}

missing=()
for p in "${PACKAGES[@]}"; do
    installed "$p" || missing+=("$p")
done

qemu_ok=false
if installed qemu-user && [ -x "$QEMU" ] && [ "$(qemu_major)" -ge "$QEMU_MAJOR_MIN" ] 2>/dev/null; then
    qemu_ok=true
fi
osslsigncode_version() {
    dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || true
}
osslsigncode_ok=false
if installed osslsigncode && dpkg --compare-versions "$(osslsigncode_version)" ge "$OSSLSIGNCODE_MIN"; then
    osslsigncode_ok=true
fi

if [ ${#missing[@]} -gt 0 ] || ! $qemu_ok || ! $osslsigncode_ok; then
    need_root
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    if [ ! -e "$BACKPORTS_LIST" ]; then
        archive=$(main_archive | head -1)
        if [ -z "$archive" ]; then
            echo "setup: no bookworm entry in the apt sources to take the backports archive from" >&2
            exit 1
        fi
        cat >"$BACKPORTS_LIST" <<EOF
Types: deb
URIs: $archive
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    fi
    apt-get update -qq
    if [ ${#missing[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    backported=()
    $qemu_ok || backported+=(qemu-user)
    $osslsigncode_ok || backported+=(osslsigncode)
    if [ ${#backported[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            -t bookworm-backports "${backported[@]}"
    fi
    if ! dpkg --compare-versions "$(osslsigncode_version)" ge "$OSSLSIGNCODE_MIN"; then
        echo "setup: osslsigncode is $(osslsigncode_version), not $OSSLSIGNCODE_MIN or later" >&2
        exit 1
    fi
    major=$(qemu_major)
    if [ -z "$major" ] || [ "$major" -lt "$QEMU_MAJOR_MIN" ]; then
        echo "setup: $QEMU is not qemu $QEMU_MAJOR_MIN or later: $("$QEMU" --version 2>&1 | head -1)" >&2
        exit 1
    fi
fi

# This kernel cannot run 32-bit ELF programs itself. An entry keeps the
# binary it was registered with (the F flag opens it then), so an entry that
# names another emulator, such as an earlier set-up's qemu-i386-static, is
# removed and registered again.
entry=/proc/sys/fs/binfmt_misc/qemu-i386
if [ ! -e "$entry" ] || ! grep -qx "interpreter $QEMU" "$entry"; then
    need_root
    if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    fi
    if [ -e "$entry" ]; then
        echo -1 >"$entry"
    fi
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$QEMU"':F' \
        >/proc/sys/fs/binfmt_misc/register
    if ! grep -qx "interpreter $QEMU" "$entry"; then
        echo "setup: the qemu-i386 binfmt entry does not name $QEMU:" >&2
        cat "$entry" >&2
        exit 1
    fi
fi

# A Linux process (PowerShell) starts a Windows program through Wine: a
# 64-bit one by Wine's 64-bit loader at once. /usr/bin/wine starts Wine's
# 32-bit loader first, which here runs under qemu and takes most of a CPU
# second before it hands a 64-bit program on (the sc.exe stand-in, started
# a few times a machine by the recipes' tests).
launcher=/usr/local/libexec/svcrestart-wine
launcher_text='#!/bin/sh
# binfmt_misc: a Windows program (PE32+ to the 64-bit loader), from setup.sh.
pe=$(od -An -tu4 -j60 -N4 -- "$1" 2>/dev/null | tr -d " ")
if [ -n "$pe" ] && [ "$(od -An -tx1 -j$((pe + 4)) -N2 -- "$1" 2>/dev/null | tr -d " ")" = 6486 ]; then
    exec /usr/lib/wine/wine64 "$@"
fi
exec /usr/bin/wine "$@"'
if [ ! -x "$launcher" ] || [ "$(cat "$launcher")" != "$launcher_text" ]; then
    need_root
    mkdir -p "$(dirname "$launcher")"
    printf '%s\n' "$launcher_text" >"$launcher"
    chmod 755 "$launcher"
fi
wine_entry=/proc/sys/fs/binfmt_misc/wine
if [ ! -e "$wine_entry" ] || ! grep -qx "interpreter $launcher" "$wine_entry"; then
    need_root
    if [ -e "$wine_entry" ]; then
        echo -1 >"$wine_entry"
    fi
    printf '%s' ":wine:M::MZ::$launcher:" >/proc/sys/fs/binfmt_misc/register
fi

# The tool's own store names the version installed, without starting PowerShell.
if [ ! -d "$PWSH_DIR/.store/powershell/$PWSH_VERSION" ] || [ ! -x "$PWSH_DIR/pwsh" ]; then
    if ! command -v dotnet >/dev/null; then
        echo "setup: PowerShell $PWSH_VERSION is installed with the .NET SDK $DOTNET_SDK or later (dotnet)," \
            "which Debian 12 does not ship and this machine lacks: install it first (README, For developers)" >&2
        exit 1
    fi
    need_root
    rm -rf "$PWSH_DIR"
    dotnet tool install PowerShell --version "$PWSH_VERSION" --tool-path "$PWSH_DIR" >/dev/null
    "$PWSH_DIR/pwsh" -Version | grep -qx "PowerShell $PWSH_VERSION"
fi

# Pester is no .NET tool: its package is downloaded by a restore of a
# project that names it alone, and its module (the package's tools/) put in
# place.
if [ ! -f "$PESTER_DIR/Pester/$PESTER_VERSION/Pester.psd1" ]; then
    need_root
    pester_work=$(mktemp -d)
    cat >"$pester_work/pester.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Pester" Version="[$PESTER_VERSION]" /></ItemGroup>
</Project>
EOF
    NUGET_PACKAGES="$pester_work/packages" dotnet restore "$pester_work/pester.csproj" >/dev/null
    rm -rf "$PESTER_DIR/Pester/$PESTER_VERSION"
    mkdir -p "$PESTER_DIR/Pester"
    cp -r "$pester_work/packages/pester/$PESTER_VERSION/tools" "$PESTER_DIR/Pester/$PESTER_VERSION"
    rm -rf "$pester_work"
    [ -f "$PESTER_DIR/Pester/$PESTER_VERSION/Pester.psd1" ]
fi
