#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy over every translation unit of src/, tests/,
# tools/ and bench/ in the compile database of a build (build-asan/ by default), in
# parallel, and fails when there is any finding. Findings in headers are reported for our
# own headers under src/ and tools/ only; Qt's generated sources (moc, uic, rcc) are not
# analysed. Each finding is printed once, however many translation units include it,
# followed by the count per check.
#
# Run it after a build: the generated ui_*.h headers and the build's record of each
# source's headers (Ninja's deps log) must be there. A translation unit found clean is
# remembered in <build dir>/clang-tidy-cache/ under a hash of its source, every header it
# includes, its compile command, the configuration and clang-tidy's version, so that a
# run after a small change analyses only what the change can affect.
#
# Usage: scripts/run-clang-tidy.sh [BUILD_DIR] [PATH_REGEX...]
#   PATH_REGEX limits the run to the sources whose path (relative to the tree) matches one.
# Environment: LUMETRA_TIDY_JOBS (parallel runs, default: the number of cores),
#   CLANG_TIDY (the binary; default clang-tidy-14, else clang-tidy),
#   LUMETRA_TIDY_CACHE=0 (analyse everything, ignore and keep no cache).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-asan}
if [ $# -gt 0 ]; then shift; fi
case "$build" in
/*) ;;
*) build="$root/$build" ;;
esac

if [ -z "${CLANG_TIDY:-}" ]; then
    if command -v clang-tidy-14 >/dev/null 2>&1; then
        CLANG_TIDY=clang-tidy-14
    elif command -v clang-tidy >/dev/null 2>&1; then
        CLANG_TIDY=clang-tidy
    else
        echo "run-clang-tidy: clang-tidy is not installed (Debian package: clang-tidy)" >&2
        exit 1
    fi
fi
if ! command -v python3 >/dev/null 2>&1; then
    echo "run-clang-tidy: python3 is not installed (Debian package: python3)" >&2
    exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
    echo "run-clang-tidy: no compile database in $build (configure and build it first:" \
        "cmake --preset dev-asan && cmake --build --preset dev-asan)" >&2
    exit 1
fi

exec python3 - "$root" "$build" "$CLANG_TIDY" "${LUMETRA_TIDY_JOBS:-$(nproc)}" "${LUMETRA_TIDY_CACHE:-1}" "$@" <<'EOF'
import collections
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

root, build, tidy, jobs, use_cache = sys.argv[1:6]
path_filters = [re.compile(p) for p in sys.argv[6:]]
jobs = max(1, int(jobs))
use_cache = use_cache != "0"
started = time.monotonic()

# The tree and the build as given and as the file system resolves them: the compile
# database and the compiler may name either.
roots = sorted({root, os.path.realpath(root)})
real_root = os.path.realpath(root)
real_build = os.path.realpath(build)
source_folders = ("src", "tests", "tools", "bench")


def ere_escape(text):
    """text as a literal in a POSIX extended regular expression (clang-tidy's filter)."""
    return re.sub(r"([.\[\](){}*+?|^$\\])", r"\\\1", text)


header_filter = "^(" + "|".join(ere_escape(r) for r in roots) + ")/(src|tools)/"


def relative(path):
    for r in roots:
        if path.startswith(r + "/"):
            return path[len(r) + 1:]
    return path


def object_of(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    for i, arg in enumerate(args[:-1]):
        if arg == "-o":
            return args[i + 1]
    return None


with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
    database = json.load(f)

units = {}
for entry in database:
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, real_root)
    parts = rel.split(os.sep)
    if parts[0] not in source_folders or path.startswith(real_build + os.sep):
        continue
    if any(p.endswith("_autogen") or p == ".rcc" for p in parts):
        continue
    if path_filters and not any(p.search(rel) for p in path_filters):
        continue
    # clang-tidy takes the first command for a file that is compiled more than once.
    units.setdefault(path, entry)

if not units:
    print("run-clang-tidy: no source of the tree in %s/compile_commands.json" % build, file=sys.stderr)
    sys.exit(1)

# The headers of each object, from Ninja's deps log: a change in any of them changes the key.
deps = {}
if use_cache:
    try:
        listing = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True, check=True)
        current, valid = None, False
        for line in listing.stdout.splitlines():
            if not line.strip():
                current = None
            elif not line.startswith(" "):
                current = line.split(": #deps")[0]
                valid = line.rstrip().endswith("(VALID)")
                if valid:
                    deps[current] = []
            elif current and valid:
                deps[current].append(line.strip())
    except (OSError, subprocess.CalledProcessError):
        deps = {}

content_hashes = {}


def content_hash(path):
    if path not in content_hashes:
        try:
            with open(path, "rb") as f:
                content_hashes[path] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            content_hashes[path] = "missing"
    return content_hashes[path]


version = subprocess.run([tidy, "--version"], capture_output=True, text=True).stdout
with open(os.path.join(root, ".clang-tidy"), "rb") as f:
    configuration = f.read()
cache_dir = os.path.join(build, "clang-tidy-cache")


def cache_key(path, entry):
    """None where the headers of the unit are not known."""
    obj = object_of(entry)
    headers = deps.get(obj) if obj else None
    if headers is None:
        return None
    digest = hashlib.sha256()
    for part in (version, header_filter, json.dumps(entry, sort_keys=True), path):
        digest.update(part.encode() + b"\0")
    digest.update(configuration + b"\0")
    digest.update(content_hash(path).encode())
    for header in headers:
        digest.update(header.encode() + b"\0" + content_hash(header).encode())
    return digest.hexdigest()


finding_line = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error): (.*) \[([^\]]+)\]$")


def analyse(path):
    result = subprocess.run([tidy, "-p", build, "--quiet", "--header-filter=" + header_filter, path],
                            capture_output=True, text=True)
    blocks, block = [], None
    for line in result.stdout.splitlines():
        if finding_line.match(line):
            block = [line]
            blocks.append(block)
        elif block is not None:
            block.append(line)
    errors = [l for l in result.stderr.splitlines() if not re.match(r"^\d+ warnings? generated\.$", l)]
    return path, result.returncode, blocks, errors


todo, cached, keys = [], 0, {}
if use_cache:
    os.makedirs(cache_dir, exist_ok=True)
for path, entry in sorted(units.items()):
    key = cache_key(path, entry) if use_cache else None
    keys[path] = key
    if key and os.path.exists(os.path.join(cache_dir, key)):
        cached += 1
        os.utime(os.path.join(cache_dir, key))
    else:
        todo.append(path)

# The largest sources first, so that no long one starts last while the other jobs idle.
todo.sort(key=lambda p: -os.path.getsize(p))

findings = {}  # first line -> the finding's lines
failed_units = []
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for path, status, blocks, errors in pool.map(analyse, todo):
        for block in blocks:
            findings.setdefault(block[0], block)
        if status != 0 and not blocks:
            failed_units.append((path, status, errors))
        if status == 0 and not blocks and keys[path]:
            open(os.path.join(cache_dir, keys[path]), "w").close()

# Entries of the cache that this whole run did not use are of sources that changed since.
if use_cache and not path_filters:
    used = {k for k in keys.values() if k}
    for name in os.listdir(cache_dir):
        if name not in used:
            os.remove(os.path.join(cache_dir, name))


def order(first_line):
    m = finding_line.match(first_line)
    return (relative(m.group(1)), int(m.group(2)), int(m.group(3)), first_line)


per_check = collections.Counter()
for first in sorted(findings, key=order):
    for line in findings[first]:
        print(relative(line) if line.startswith("/") else line)
    for check in finding_line.match(first).group(6).split(","):
        per_check[check] += 1

for path, status, errors in failed_units:
    print("run-clang-tidy: clang-tidy ended with status %d on %s without a finding:" % (status, relative(path)))
    for line in errors[-20:]:
        print("    " + line)

seconds = time.monotonic() - started
print()
print("run-clang-tidy: %d translation units (%d analysed, %d clean in the cache), %d jobs, %.0f s"
      % (len(units), len(todo), cached, jobs, seconds))
if findings:
    print("run-clang-tidy: %d findings:" % len(findings))
    for check, count in sorted(per_check.items(), key=lambda item: (-item[1], item[0])):
        print("%6d  %s" % (count, check))
if findings or failed_units:
    sys.exit(1)
print("run-clang-tidy: no findings")
EOF
