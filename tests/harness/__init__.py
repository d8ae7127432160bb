"""What every suite that runs under Wine shares, in one place:

- wine: prefixes and their life, programs run under Wine with a bound, the
  terminal, and the Failure that a step raises (never a traceback);
- tool: the two Windows builds of the tool and the lines of its report;
- rows: tables of named rows and the checking of them, every failing row
  reported;
- recipes: the fleet recipes' machine lists and summaries;
- suite: the command line through which CTest makes each prefix (a
  fixture), lists the cases and runs one.

The suites import it as the package "harness": CTest, the benchmark and the
demonstration put tests/ on PYTHONPATH.
"""
