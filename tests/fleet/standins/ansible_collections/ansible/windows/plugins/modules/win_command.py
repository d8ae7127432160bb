#!/usr/bin/python
# Stand-in for the playbook's test: runs the host's exe under Wine against the
# test service, installed first in the host's mode (STANDIN_SERVICE_MODE), and
# decodes its output as the real module does with output_encoding_override.
import os
import shlex

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ansible.windows.plugins.module_utils.standin import local_path, wine


def main():
    module = AnsibleModule(argument_spec=dict(
        _raw_params=dict(type="str", required=True), output_encoding_override=dict(type="str")))
    program = shlex.split(module.params["_raw_params"], posix=False)[0]
    exe = local_path(program)
    if not os.path.isfile(exe):
        module.fail_json(msg=f"The system cannot find the file specified: {program}", rc=2)
    wine_module, prefix = wine()
    try:
        prefix.install(os.environ["STANDIN_SERVICE_MODE"])
        out, err, code = prefix.launch(wine_module.quoted(exe))
    except wine_module.Failure as failure:
        module.fail_json(msg=str(failure))
    encoding = module.params["output_encoding_override"] or "utf-8"
    stdout, stderr = out.decode(encoding), err.decode(encoding)
    result = dict(changed=True, cmd=module.params["_raw_params"], rc=code, stdout=stdout, stderr=stderr,
                  stdout_lines=stdout.splitlines(), stderr_lines=stderr.splitlines())
    if code != 0:
        module.fail_json(msg="non-zero return code", **result)
    module.exit_json(**result)


main()
