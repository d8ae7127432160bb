#!/usr/bin/python
# Stand-in for the playbook's test: a folder of the host's drive.
import os

from ansible_collections.ansible.windows.plugins.module_utils import standin

ARGUMENT_SPEC = {"path": {"type": "path", "required": True},
                 "state": {"type": "str", "choices": ["absent", "directory", "file", "touch"]}}
SUPPORTS_CHECK_MODE = True
RETURNS = []


def main():
    module = standin.start(ARGUMENT_SPEC, SUPPORTS_CHECK_MODE)
    if module.params["state"] != "directory":
        standin.fail(module, RETURNS, "the stand-in plays only state=directory")
    path = standin.local_path(module.params["path"])
    if os.path.isfile(path):
        standin.fail(module, RETURNS, f"path {module.params['path']} is not a directory")
    changed = not os.path.isdir(path)
    if changed and not module.check_mode:
        os.makedirs(path)
    standin.finish(module, RETURNS, changed=changed)


if __name__ == "__main__":
    main()
