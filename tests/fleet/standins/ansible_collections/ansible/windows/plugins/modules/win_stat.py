#!/usr/bin/python
# Stand-in for the playbook's test: a file of the host's folder, and its hash.
import hashlib
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ansible.windows.plugins.module_utils.standin import local_path


def main():
    module = AnsibleModule(argument_spec=dict(
        path=dict(type="str", required=True), get_checksum=dict(type="bool", default=True),
        checksum_algorithm=dict(type="str", default="sha1", choices=["md5", "sha1", "sha256", "sha384", "sha512"])))
    path = local_path(module.params["path"])
    stat = {"exists": os.path.isfile(path)}
    if stat["exists"] and module.params["get_checksum"]:
        with open(path, "rb") as f:
            stat["checksum"] = hashlib.new(module.params["checksum_algorithm"], f.read()).hexdigest()
    module.exit_json(changed=False, stat=stat)


main()
