#!/usr/bin/python
# Stand-in for the playbook's test: copies a file of the control node to the host's folder.
import hashlib
import os
import shutil

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ansible.windows.plugins.module_utils.standin import local_path


def main():
    module = AnsibleModule(argument_spec=dict(src=dict(type="path", required=True), dest=dict(type="str", required=True)))
    dest = local_path(module.params["dest"])
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copyfile(module.params["src"], dest)
    with open(dest, "rb") as f:
        checksum = hashlib.sha1(f.read()).hexdigest()
    module.exit_json(changed=True, dest=module.params["dest"], checksum=checksum)


main()
