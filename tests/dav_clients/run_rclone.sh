#!/usr/bin/env bash
# Copies a small tree up through a running WebDAV endpoint with rclone, lists it, copies it
# back and compares the two trees byte for byte. Exits non-zero on any difference.
#
#   tests/dav_clients/run_rclone.sh URL USER PASS     e.g. http://127.0.0.1:8080/dav/ admin secret
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 URL USER PASS" >&2
  exit 2
fi
url=$1 user=$2 pass=$3
work=$(mktemp -d)
remote_dir="rclone-check-$$"
cleanup() {
  timeout 60 rclone purge ":webdav:$remote_dir" "${flags[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}

# The remote is defined on the fly from the environment; no configuration file is read.
export RCLONE_CONFIG="$work/rclone.conf"
: >"$RCLONE_CONFIG"
export RCLONE_WEBDAV_URL="$url"
export RCLONE_WEBDAV_VENDOR=other
export RCLONE_WEBDAV_USER="$user"
RCLONE_WEBDAV_PASS=$(rclone obscure "$pass")
export RCLONE_WEBDAV_PASS
flags=(--retries 1 --low-level-retries 2 --timeout 30s --contimeout 10s)
trap cleanup EXIT

src="$work/src" back="$work/back"
mkdir -p "$src/nested/deeper" "$src/with space" "$back"
: >"$src/empty.txt"
printf 'x' >"$src/one.txt"
printf '# Notes\n\nSome *markdown*.\n' >"$src/nested/notes.md"
head -c 4096 /dev/urandom >"$src/nested/deeper/four-k.bin"
head -c 307200 /dev/urandom >"$src/with space/three-hundred-k.bin" # above the streaming threshold
head -c 1048576 /dev/urandom >"$src/nested/one-meg.bin"
printf 'caf\xc3\xa9\n' >"$src/nested/caf$(printf '\xc3\xa9').txt"

timeout 120 rclone copy "$src" ":webdav:$remote_dir" "${flags[@]}"

listed=$(timeout 60 rclone lsf -R --files-only ":webdav:$remote_dir" "${flags[@]}" | sort)
local_list=$(cd "$src" && find . -type f | sed 's|^\./||' | sort)
if [ "$listed" != "$local_list" ]; then
  echo "listing differs from the uploaded tree:" >&2
  diff <(echo "$local_list") <(echo "$listed") >&2 || true
  exit 1
fi

timeout 120 rclone copy ":webdav:$remote_dir" "$back" "${flags[@]}"
if ! diff -r "$src" "$back"; then
  echo "the tree copied back differs from the one copied up" >&2
  exit 1
fi
echo "rclone: $(echo "$local_list" | wc -l) files copied up, listed and copied back byte for byte"
