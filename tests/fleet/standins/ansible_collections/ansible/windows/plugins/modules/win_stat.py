#!/usr/bin/python
# Stand-in for the playbook's test: a file of the host's folder, and its hash.
import hashlib
import os

from ansible_collections.ansible.windows.plugins.module_utils import standin

ARGUMENT_SPEC = {"path": {"type": "path", "required": True}, "get_checksum": {"type": "bool", "default": True},
                 "checksum_algorithm": {"type": "str", "default": "sha1",
                                        "choices": ["md5", "sha1", "sha256", "sha384", "sha512"]}}
SUPPORTS_CHECK_MODE = True
RETURNS = ["stat"]


def main():
    module = standin.start(ARGUMENT_SPEC, SUPPORTS_CHECK_MODE)
    path = standin.local_path(module.params["path"])
    stat = {"exists": os.path.exists(path)}
    if os.path.isfile(path):
        stat.update(isdir=False, isreg=True, size=os.path.getsize(path), path=module.params["path"])
        if module.params["get_checksum"]:
            with open(path, "rb") as f:
                stat["checksum"] = hashlib.new(module.params["checksum_algorithm"], f.read()).hexdigest()
    standin.finish(module, RETURNS, changed=False, stat=stat)


if __name__ == "__main__":
    main()
