#!/usr/bin/env bash
# Starts the real binary on its fixed address with a fresh content directory and runs the
# real WebDAV clients against it.
#   tests/dav_clients/run_all.sh BINARY
set -euo pipefail
binary=${1:?usage: $0 BINARY}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
user=tester pass='s3cret:with-colon'
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Another server of ours may still be going away; wait for the fixed port.
for _ in $(seq 1 1800); do
  (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null || break
  sleep 0.1
done

mkdir -p "$work/content" "$work/home"
HOME="$work/home" "$binary" --content-dir "$work/content" --dav-user "$user" --dav-pass "$pass" \
  >"$work/stdout" 2>"$work/stderr" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^Listening on ' "$work/stdout" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/stderr" >&2; exit 1; }
  sleep 0.1
done
grep -q '^Listening on ' "$work/stdout" || { echo "server did not start" >&2; exit 1; }

"$here/run_litmus.sh" http://127.0.0.1:8080/dav/ "$user" "$pass"
"$here/run_rclone.sh" http://127.0.0.1:8080/dav/ "$user" "$pass"
