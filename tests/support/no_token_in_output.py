"""Runs last in the test run: no bearer token of the tests in anything the services wrote or
answered. The test helpers (lvservice.py, service_process.js) put each service's console
output and the answers and events it gave in files of one folder; every token the tests send
carries one mark, which this looks for in all of them, whatever the case.
    no_token_in_output.py FOLDER
Exits 77 (skipped) when the folder holds nothing: no test that starts a service ran."""

import pathlib
import sys

from lvservice import TOKEN_MARK

SKIPPED = 77


def leaks(file):
    """(line number, line) of each line of `file` with the mark."""
    mark = TOKEN_MARK.lower().encode()
    lines = file.read_bytes().split(b"\n")
    return [(number, line) for number, line in enumerate(lines, 1) if mark in line.lower()]


def main(folder):
    files = sorted(path for path in pathlib.Path(folder).glob("*.log") if path.is_file())
    if not files:
        print(f"nothing to check in {folder}")
        return SKIPPED
    found = [(file, number, line) for file in files for number, line in leaks(file)]
    for file, number, line in found:
        print(f"{file}:{number}: {line[:300].decode(errors='replace')}")
    print(f"{len(files)} files checked, {len(found)} lines with a bearer token")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
