#!/usr/bin/env bash
# Writes the manual page from the server's own --help and the include file, uncompressed and
# gzip-compressed without a time stamp (so rebuilding the same page gives the same bytes).
#
#   make_man_page.sh BINARY INCLUDE VERSION OUTPUT      writes OUTPUT and OUTPUT.gz
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 BINARY INCLUDE VERSION OUTPUT" >&2
  exit 2
fi
binary=$1 include=$2 version=$3 output=$4
here=$(cd "$(dirname "$0")" && pwd)

# The help holds an em dash: help2man must read and write UTF-8, whatever the caller's locale.
ORBIK_BINARY=$binary LC_ALL=C.UTF-8 "${HELP2MAN:-help2man}" \
  --locale=C.UTF-8 \
  --no-info \
  --section=1 \
  --name="serve a directory of text files to a browser and to WebDAV clients" \
  --version-string="orbik_editor_ui $version" \
  --include="$include" \
  --output="$output.tmp" \
  "$here/masked_help.sh"
mv "$output.tmp" "$output"
gzip -9 -n -c "$output" >"$output.gz"
