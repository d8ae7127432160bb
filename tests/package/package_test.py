#!/usr/bin/env python3
"""Checks an exe as administrators get it: the DLLs it imports, its version
resource and manifest, (with --max-size-from) its size against the limit
that the README states ("at most N KiB unsigned"), (with --thunks) that
every function it imports has a thunk of the 32-bit build's fault path,
whose number is read from SOURCE, and (with --no-seh) that no instruction
of the 32-bit image registers a handler with the thread and its header says
so (NO_SEH).

    package_test.py EXE [--pe32 | --pe32plus] [--max-size-from README] [--thunks SOURCE] [--no-seh]
"""

import os
import re
import subprocess
import sys

ALLOWED_DLLS = {"KERNEL32.dll", "ADVAPI32.dll", "msvcrt.dll"}
IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x0400


def main(argv):
    exe = argv[1]
    max_size = None
    if "--max-size-from" in argv:
        with open(argv[argv.index("--max-size-from") + 1]) as f:
            stated = re.search(r"at most (\d+) KiB\s+unsigned", f.read())
        if not stated:
            print("FAILED: the README states no size limit (\"at most N KiB unsigned\")", file=sys.stderr)
            return 1
        max_size = int(stated.group(1)) * 1024
    failures = []

    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True,
                             check=True).stdout
    dlls = set(re.findall(r"DLL Name: (\S+)", headers))
    if not dlls or not dlls <= ALLOWED_DLLS:
        failures.append(f"imports from {sorted(dlls)}, allowed only {sorted(ALLOWED_DLLS)}")
    if not re.search(r"^Subsystem\s+00000003", headers, re.M):
        failures.append("not a console program")
    magic = re.search(r"^Magic\s+(\S+)", headers, re.M)
    for flag, want in (("--pe32", "010b"), ("--pe32plus", "020b")):
        if flag in argv and (magic is None or magic.group(1) != want):
            failures.append(f"optional header magic {magic.group(1) if magic else None}, not {want} ({flag[2:]})")

    resources = subprocess.run(["x86_64-w64-mingw32-windres", "-i", exe, "-O", "rc"], capture_output=True,
                               text=True).stdout
    for name in ("ProductName", "FileDescription", "FileVersion", "ProductVersion"):
        if not re.search(rf'VALUE "{name}", "[^"]+"', resources):
            failures.append(f"no {name} in the version resource")
    if not re.search(r"FILEVERSION \d+, \d+, \d+, \d+", resources):
        failures.append("no numeric file version")
    if not re.search(r"^1 24 ", resources, re.M) or 'level=""asInvoker""' not in resources:
        failures.append("no application manifest asking for asInvoker")

    if "--thunks" in argv:
        with open(argv[argv.index("--thunks") + 1]) as f:
            thunks = int(re.search(r"^#define SVC_THUNKS (\d+)$", f.read(), re.M).group(1))
        imports = re.findall(r"^\s+[0-9a-f]+\s+[0-9a-f]+\s+([A-Za-z_]\w*)$", headers, re.M)
        print(f"{exe}: {len(imports)} imported functions, {thunks} thunks")
        if not imports or len(imports) > thunks:
            failures.append(f"{len(imports)} imported functions, more than the {thunks} thunks that record "
                            f"calls into other modules: the rest would go unrecorded")

    if "--no-seh" in argv:
        characteristics = re.search(r"^DllCharacteristics\s+([0-9a-f]+)", headers, re.M)
        if characteristics is None or not int(characteristics.group(1), 16) & IMAGE_DLLCHARACTERISTICS_NO_SEH:
            failures.append("no NO_SEH in the header's DLL characteristics")
        # The head of the thread's chain of handler records is the word at
        # fs:0; registering one means writing there.
        listing = subprocess.run(["i686-w64-mingw32-objdump", "-d", exe], capture_output=True, text=True,
                                 check=True).stdout
        chain_uses = [line.strip() for line in listing.splitlines() if re.search(r"%fs:0x0\b", line)]
        if chain_uses:
            failures.append(f"instructions at the thread's handler chain: {chain_uses}")

    size = os.path.getsize(exe)
    print(f"{exe}: {size} bytes, imports {sorted(dlls)}")
    if max_size is not None and size > max_size:
        failures.append(f"{size} bytes, more than {max_size}")

    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
