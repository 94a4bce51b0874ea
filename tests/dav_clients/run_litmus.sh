#!/usr/bin/env bash
# Runs litmus against a running WebDAV endpoint and compares every test's result with
# litmus_expected.txt. Exits non-zero when any result differs, or litmus could not run.
#
#   tests/dav_clients/run_litmus.sh URL USER PASS     e.g. http://127.0.0.1:8080/dav/ admin secret
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 URL USER PASS" >&2
  exit 2
fi
url=$1 user=$2 pass=$3
here=$(cd "$(dirname "$0")" && pwd)
expected="$here/litmus_expected.txt"
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# litmus exits non-zero whenever a test fails; the comparison below decides.
timeout 300 litmus -k "$url" "$user" "$pass" >"$log" 2>&1 || true

python3 - "$log" "$expected" <<'PY'
import re, sys

log_path, expected_path = sys.argv[1], sys.argv[2]
actual = {}          # (suite, number, test) -> pass | fail | warning | skip
order = []
suite = None
pending = None       # a test whose status follows on a continuation line
test_line = re.compile(r"^\s*(\d+)\.\s(\S+?)\.{2,}\s?(.*)$")
continuation = re.compile(r"^\s+\.{3,}\s(.*)$")

def status_of(text):
    text = text.strip()
    if text.startswith("pass (with"):
        return "warning"
    if text.startswith("pass"):
        return "pass"
    if text.startswith("FAIL") or text.startswith("XFAIL"):
        return "fail"
    if text.startswith("SKIPPED"):
        return "skip"
    return None

def record(test, status):
    key = (suite,) + test
    if key not in actual:
        order.append(key)
    actual[key] = status

with open(log_path, errors="replace") as f:
    for line in f:
        line = line.rstrip("\n")
        m = re.match(r"^-> running `(\w+)':", line)
        if m:
            suite, pending = m.group(1), None
            continue
        m = continuation.match(line)
        if m and pending:
            status = status_of(m.group(1))
            if status:
                record(pending, status)
                pending = None
            continue
        m = test_line.match(line)
        if m and suite:
            test = (m.group(1), m.group(2))
            status = status_of(m.group(3))
            if status:
                record(test, status)
                pending = None
            else:
                pending = test  # progress output or a WARNING: the status comes later
                record(pending, "unfinished")

if not actual:
    sys.stdout.write(open(log_path, errors="replace").read())
    print("litmus produced no results", file=sys.stderr)
    sys.exit(1)

expected = {}
with open(expected_path) as f:
    for line in f:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        # suite, test number, test name, result, then the reason for it
        fields = line.split(None, 4)
        if len(fields) < 5 or fields[3] not in ("fail", "warning", "skip", "pass"):
            print(f"bad line in {expected_path} (suite number name result reason): {line}", file=sys.stderr)
            sys.exit(2)
        expected[(fields[0], fields[1], fields[2])] = fields[3]

differences = []
for key in order:
    want = expected.get(key, "pass")
    if actual[key] != want:
        differences.append(f"{' '.join(key)}: expected {want}, got {actual[key]}")
for key, want in expected.items():
    if key not in actual:
        differences.append(f"{' '.join(key)}: expected {want}, not run")

counts = {}
for status in actual.values():
    counts[status] = counts.get(status, 0) + 1
print("litmus: " + ", ".join(f"{n} {s}" for s, n in sorted(counts.items())))
if differences:
    print("results differing from litmus_expected.txt:")
    for d in differences:
        print("  " + d)
    print("--- litmus output ---")
    sys.stdout.write(open(log_path, errors="replace").read())
    sys.exit(1)
print("every result matches litmus_expected.txt")
PY
