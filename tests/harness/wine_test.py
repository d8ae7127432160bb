#!/usr/bin/env python3
"""The helpers' own failures: a step that fails or hangs is named, with its
exit code and both outputs, as a Failure, never as a traceback."""

import unittest

from harness import wine


class RunTest(unittest.TestCase):
    def failure_of(self, argv, **options):
        with self.assertRaises(wine.Failure) as caught:
            wine.run(argv, **options)
        return str(caught.exception)

    def test_a_failing_step_names_itself_its_code_and_both_outputs(self):
        said = self.failure_of(["sh", "-c", "echo to-out; echo to-err >&2; exit 3"], what="the step")
        self.assertEqual(said, "the step: exit code 0x3; standard output to-out; standard error to-err")

    def test_a_hanging_step_is_bounded(self):
        said = self.failure_of(["sh", "-c", "echo started; exec sleep 30"], what="the step", timeout=1)
        self.assertEqual(said, "the step: no end within 1 s; standard output started; standard error (nothing)")

    def test_a_program_that_cannot_start(self):
        said = self.failure_of(["/nonexistent/program"])
        self.assertTrue(said.startswith("program: could not be started: "), said)

    def test_an_accepted_exit_code_is_returned(self):
        self.assertEqual(wine.run(["sh", "-c", "exit 2"], check=False).returncode, 2)


if __name__ == "__main__":
    unittest.main()
