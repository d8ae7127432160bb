#!/usr/bin/python
# Stand-in for the playbook's test: the test service's state, as the real module names states.
from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ansible.windows.plugins.module_utils.standin import wine


def main():
    module = AnsibleModule(argument_spec=dict(name=dict(type="str")))
    wine_module, prefix = wine()
    try:
        state, _ = prefix.state()
    except wine_module.Failure as failure:
        module.fail_json(msg=str(failure))
    services = [] if state == "MISSING" else [dict(name=module.params["name"], state=state.lower())]
    module.exit_json(changed=False, exists=bool(services), services=services)


main()
