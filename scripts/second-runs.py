#!/usr/bin/env python3
"""Names the ctest entries that failed their first run and passed their
second, with what the first run did.

    scripts/second-runs.py PHASE CONSOLE_LOG

CONSOLE_LOG is what `ctest --output-on-failure --repeat until-pass:2` printed.
Prints one block per such entry (nothing when there is none):

    <phase>: <entry>: <what its first run did>
        <the failed checks, or the last lines it printed>

where what the first run did is "failed", "timed out after N s" or "crashed
with signal N (NAME)". An entry that failed both times is not listed: the
phase failed, and ctest's own summary names it.
"""
import re
import sys

# "12/40 Test #7: name ......   Passed    0.10 sec", the counter left out for
# a repeated run.
RESULT = re.compile(r"^\s*(?:\d+/\d+\s+)?Test\s+#\d+: (\S+) \.*\s*(.*?)\s+([\d.]+) sec\s*$")
START = re.compile(r"^\s*Start\s+\d+: ")
SUMMARY = re.compile(r"^\d+% tests passed")

# How ctest names the signal that ended a test program.
SIGNALS = [
    ("SegFault", 11, "SIGSEGV"),
    ("aborted", 6, "SIGABRT"),
    ("killed", 9, "SIGKILL"),
    ("terminated", 15, "SIGTERM"),
    ("Numerical", 8, "SIGFPE"),
    ("Illegal", 4, "SIGILL"),
    ("Bus error", 7, "SIGBUS"),
    ("Interrupt", 2, "SIGINT"),
]

CHECK = re.compile(
    r": Failure$|^\[  FAILED  \] \S+ \(|ERROR: AddressSanitizer|WARNING: ThreadSanitizer|runtime error:|"
    r"Unable to find executable"
)


def what_it_did(status, seconds):
    if "Passed" in status:
        return None
    if "Timeout" in status:
        return "timed out after %.0f s" % float(seconds)
    if "Exception" in status:
        for word, number, name in SIGNALS:
            if word in status:
                return "crashed with signal %d (%s)" % (number, name)
        return "crashed (%s)" % status.strip("* ")
    if "Not Run" in status:
        return "did not run"
    return "failed"


def shown_lines(output, did):
    """The failed checks with a few lines after each, else the last lines."""
    lines = [line.rstrip() for line in output]
    while lines and not lines[-1]:
        lines.pop()
    if did == "failed":
        picked = []
        shown_to = 0  # the lines before this one are shown already
        for index, line in enumerate(lines):
            if index >= shown_to and CHECK.search(line):
                picked.extend(lines[index : index + 5])
                picked.append("")
                shown_to = index + 5
        if picked:
            return picked[:60]
    return lines[-12:]


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    phase, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8", errors="replace") as console:
        text = console.read().splitlines()

    first = {}  # entry -> (what its first run did, its output)
    passed_after = []
    current = None  # the failed entry whose output is being read
    for line in text:
        result = RESULT.match(line)
        if result or START.match(line) or SUMMARY.match(line):
            current = None
        if not result:
            if current is not None:
                first[current][1].append(line)
            continue
        entry, status, seconds = result.groups()
        did = what_it_did(status, seconds)
        if did is None:
            if entry in first and entry not in passed_after:
                passed_after.append(entry)
            continue
        if entry not in first:
            first[entry] = (did, [])
            current = entry

    for entry in passed_after:
        did, output = first[entry]
        print("%s: %s: %s" % (phase, entry, did))
        for line in shown_lines(output, did):
            print("    " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
