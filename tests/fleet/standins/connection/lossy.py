# For the playbook's test only: a host on the local connection that the play
# loses, as a WinRM time-out or a reboot loses a Windows host, once the file
# that its variable standin_lost_marker names exists; a command during which
# it came to exist ran, and its answer is lost.
from ansible.errors import AnsibleConnectionFailure
from ansible.plugins.connection.local import Connection as LocalConnection

DOCUMENTATION = """
    name: lossy
    short_description: the local connection, lost once a marker file exists
    description:
        - Runs on the control node, as the local connection does, until the marker file exists.
    author: the playbook's test
    options:
      lost_marker:
        description: The file whose existence makes the host unreachable.
        default: ''
        vars:
          - name: standin_lost_marker
    extends_documentation_fragment:
        - connection_pipelining
"""

import os


class Connection(LocalConnection):
    transport = "lossy"

    def exec_command(self, cmd, in_data=None, sudoable=True):
        marker = self.get_option("lost_marker")
        if marker and os.path.exists(marker):
            raise AnsibleConnectionFailure("the host's connection was lost (the test's lossy connection)")
        answer = super().exec_command(cmd, in_data=in_data, sudoable=sudoable)
        if marker and os.path.exists(marker):
            # Lost while the command ran: it ran to its end there, and its
            # answer never came back.
            raise AnsibleConnectionFailure("the host's connection was lost while the task ran (the test's lossy "
                                           "connection)")
        return answer
