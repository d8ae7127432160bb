#!/usr/bin/python
# Stand-in for the playbook's test: the test service's state, named from its
# number as the real module names it; for the host whose policy is
# "deny-query", whose service's permissions deny the query, a warning and
# no services.
from ansible_collections.ansible.windows.plugins.module_utils import standin

ARGUMENT_SPEC = {"name": {"type": "str"}}
SUPPORTS_CHECK_MODE = True
RETURNS = ["exists", "services"]
# The real module's names of the states, by the SCM's numbers.
STATES = {"STOPPED": "stopped", "START_PENDING": "start_pending", "STOP_PENDING": "stop_pending",
          "RUNNING": "started"}


def main():
    module = standin.start(ARGUMENT_SPEC, SUPPORTS_CHECK_MODE)
    wine_module, prefix = standin.wine()
    try:
        state, pid = prefix.state()
    except wine_module.Failure as failure:
        standin.fail(module, RETURNS, str(failure))
    if standin.policy() == "deny-query" and state != "MISSING":
        # As the real module: a warning, and no services.
        module.warn(f"Failed to access service '{module.params['name']} to get more info, ignoring: Access is denied")
        standin.finish(module, RETURNS, changed=False, exists=False, services=[])
    services = [] if state == "MISSING" else [
        dict(name=module.params["name"], display_name=module.params["name"], state=STATES.get(state, "paused"),
             process_id=pid, start_mode="manual", service_type="win32_own_process")]
    standin.finish(module, RETURNS, changed=False, exists=bool(services), services=services)


if __name__ == "__main__":
    main()
