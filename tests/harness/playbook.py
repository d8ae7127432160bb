"""The playbook as its test and the fleet benchmark run it: its path (and
its host's script's, which a run's folder holds beside it: put_playbook), the
stand-ins of the Windows modules that replace the real ones for them, a
host's interpreter line and ansible-playbook's environment, and the last
summary of a run's JSON."""

import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))

PLAYBOOK = os.path.join(HERE, "..", "..", "fleet", "restart.yml")
# The host's script, which the playbook reads from beside itself.
STEP = os.path.join(HERE, "..", "..", "fleet", "restart-step.ps1")
STANDINS = os.path.join(HERE, "..", "fleet", "standins")


def interpreter(root, prefix_name, policy):
    """A host's interpreter line, which carries the host's folder, its
    prefix and its policy to the stand-ins, which see no host variables."""
    return f"/usr/bin/env STANDIN_ROOT={root} STANDIN_PREFIX={prefix_name} STANDIN_POLICY={policy} /usr/bin/python3"


def playbook_env(work, forks):
    """ansible-playbook's environment for a run in the folder WORK, with the
    stand-ins, FORKS hosts at a time and its output as JSON."""
    return dict(os.environ, ANSIBLE_COLLECTIONS_PATH=STANDINS,
                ANSIBLE_CONNECTION_PLUGINS=os.path.join(STANDINS, "connection"), ANSIBLE_FORKS=str(forks),
                ANSIBLE_NOCOLOR="1", ANSIBLE_STDOUT_CALLBACK="json", ANSIBLE_LOCAL_TEMP=os.path.join(work, "tmp"),
                ANSIBLE_REMOTE_TEMP=os.path.join(work, "tmp"), ANSIBLE_HOST_KEY_CHECKING="False",
                ANSIBLE_PIPELINING="True")


def last_summary(said):
    """The lines of the last "what became of every host so far" in a run's
    JSON, "HOST: OUTCOME" each; none when it said none."""
    summaries = [answer["msg"] for batch in said["plays"] for task in batch["tasks"]
                 if task["task"]["name"] == "Say what became of every host so far"
                 for answer in task["hosts"].values()]
    return summaries[-1] if summaries else []


def put_playbook(work):
    """The playbook and the host's script that it reads, in the folder WORK."""
    shutil.copy(PLAYBOOK, work)
    shutil.copy(STEP, work)
