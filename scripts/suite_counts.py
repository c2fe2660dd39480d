#!/usr/bin/env python3
"""Prints how many tests the Python suites of a ctest run ran, passed and skipped, with each skip
reason, from the verbose unittest output that ctest keeps in its log.
Usage: suite_counts.py TITLE BUILD_DIR"""

import collections
import pathlib
import re
import sys

title, build = sys.argv[1], pathlib.Path(sys.argv[2])
log = (build / "Testing" / "Temporary" / "LastTest.log").read_text(errors="replace")
ran = sum(int(count) for count in re.findall(r"^Ran (\d+) tests? in ", log, re.MULTILINE))
failed = sum(int(count) for outcome in re.findall(r"^FAILED \((.*)\)$", log, re.MULTILINE)
             for count in re.findall(r"(?:failures|errors)=(\d+)", outcome))
reasons = collections.Counter(re.findall(r" \.\.\. skipped '(.*)'$", log, re.MULTILINE))
skipped = sum(reasons.values())
print(f"{title}: {ran} tests run, {ran - skipped - failed} passed, {skipped} skipped, "
      f"{failed} failed (end-to-end and fault suites)")
for reason, count in sorted(reasons.items()):
    print(f"  skipped {count}: {reason}")
