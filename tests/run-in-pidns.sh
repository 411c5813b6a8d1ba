#!/usr/bin/env bash
# Runs a test in a PID namespace of its own with its own /proc, so that the clean-up
# of the tool's copies in the code under test sees only the processes of this test.
set -u
if unshare --pid --fork --mount-proc true 2>/dev/null; then
    exec unshare --pid --fork --mount-proc "$@"
fi
echo "run-in-pidns: cannot create a PID namespace (needs root); skipping this test (it needs the processes of its own)" >&2
exit 77
