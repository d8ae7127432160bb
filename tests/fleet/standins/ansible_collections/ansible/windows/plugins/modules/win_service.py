#!/usr/bin/python
# Stand-in for the playbook's test: starts the test service as Start-Service
# does, which fails on a service that is still stopping and waits for a start
# with no bound of its own.
from ansible_collections.ansible.windows.plugins.module_utils import standin

ARGUMENT_SPEC = {"name": {"type": "str", "required": True},
                 "state": {"type": "str", "choices": ["started", "stopped", "restarted", "absent", "paused"]}}
SUPPORTS_CHECK_MODE = True
RETURNS = ["exists", "name", "display_name", "state", "start_mode", "path", "can_pause_and_continue",
           "description", "username", "desktop_interact", "dependencies", "depended_by"]


def main():
    module = standin.start(ARGUMENT_SPEC, SUPPORTS_CHECK_MODE)
    name = module.params["name"]
    if module.params["state"] != "started":
        standin.fail(module, RETURNS, "the stand-in plays only state=started")
    wine_module, prefix = standin.wine()
    try:
        state, _ = prefix.state()
        if state == "MISSING":
            standin.fail(module, RETURNS, f"Service '{name}' is not installed, need to set 'path' to create a new "
                                          f"service", exists=False)
        changed = state != "RUNNING"
        if changed and not module.check_mode:
            # Start-Service waits for the service as long as it takes: only the
            # task's own time-out bounds it.
            prefix.svctool("start", timeout=None)
    except wine_module.Failure as failure:
        standin.fail(module, RETURNS, f"Service '{name} ({name})' cannot be started due to the following error: "
                                      f"{failure}", exists=True, name=name)
    standin.finish(module, RETURNS, changed=changed, exists=True, name=name, display_name=name,
                   state="running" if not module.check_mode else state.lower().replace("_", ""),
                   start_mode="manual")


if __name__ == "__main__":
    main()
