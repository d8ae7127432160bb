#!/usr/bin/python
# Stand-in for the playbook's test: one file of the control node copied to
# the host's folder, as the real action plugin and module do it in their
# single-file mode: nothing copied when the host has the same bytes, no
# parent folder made, nothing written in check mode; into a folder that
# stands at dest; a read-only file replaced (Copy-Item -Force); a file that
# a program holds open refused, for the host whose policy is "locked-exe".
import hashlib
import os
import shutil

from ansible_collections.ansible.windows.plugins.module_utils import standin

ARGUMENT_SPEC = {"src": {"type": "path"}, "dest": {"type": "path", "required": True}}
SUPPORTS_CHECK_MODE = True
RETURNS = ["backup_file", "dest", "src", "checksum", "size", "operation", "original_basename"]


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def allow_running(path):
    # Any file may be run on Windows unless a policy refuses it.
    os.chmod(path, 0o644 if standin.policy() == "deny-exe" else 0o755)


def main():
    module = standin.start(ARGUMENT_SPEC, SUPPORTS_CHECK_MODE)
    windows_dest = module.params["dest"]
    dest = standin.local_path(windows_dest)
    if os.path.isdir(dest):
        # A folder at dest: the file goes into it, under its own name.
        windows_dest = windows_dest.rstrip("\\") + "\\" + os.path.basename(module.params["src"])
        dest = os.path.join(dest, os.path.basename(module.params["src"]))
    checksum = sha1(module.params["src"])
    result = dict(dest=windows_dest, src=module.params["src"], checksum=checksum,
                  original_basename=os.path.basename(module.params["src"]), operation="file_copy")
    if os.path.isfile(dest) and sha1(dest) == checksum:
        allow_running(dest)
        standin.finish(module, RETURNS, changed=False, size=os.path.getsize(dest), **result)
    if module.check_mode:
        standin.finish(module, RETURNS, changed=True, **result)
    parent = windows_dest.rsplit("\\", 1)[0]
    if not os.path.isdir(os.path.dirname(dest)):
        standin.fail(module, RETURNS, f"Destination directory '{parent}' does not exist", **result)
    if os.path.exists(dest) and standin.policy() == "locked-exe":
        # What Copy-Item raises on a file that a running program holds open.
        standin.fail(module, RETURNS, f"Unhandled exception while executing module: The process cannot access the "
                                      f"file '{windows_dest}' because it is being used by another process.", **result)
    if os.path.exists(dest):
        # Copy-Item -Force replaces a read-only file as well.
        os.chmod(dest, 0o644)
    shutil.copyfile(module.params["src"], dest)
    allow_running(dest)
    standin.finish(module, RETURNS, changed=True, size=os.path.getsize(dest), **result)


if __name__ == "__main__":
    main()
