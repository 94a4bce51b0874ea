#!/usr/bin/env bash
# Writes the bash completion file from the server's own --help, so that every option the help
# lists is completed, and an option whose value names a directory (<..._DIR>) completes one.
#
#   make_completion.sh BINARY TEMPLATE OUTPUT
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BINARY TEMPLATE OUTPUT" >&2
  exit 2
fi
binary=$1 template=$2 output=$3

help=$("$binary" --help)
# "  -c, --content-dir <CONTENT_DIR>  Text" or "      --dav-guest  Text"
entry='^[[:space:]]+(-([[:alnum:]]),[[:space:]]+)?--([[:alnum:]-]+)([[:space:]]+<([[:upper:]_]+)>)?'
options=() dir_options=() value_options=()
while IFS= read -r line; do
  [[ $line =~ $entry ]] || continue
  short=${BASH_REMATCH[2]} long=${BASH_REMATCH[3]} value=${BASH_REMATCH[5]}
  names=(--"$long")
  [ -n "$short" ] && names=(-"$short" "${names[@]}")
  options+=("${names[@]}")
  if [[ $value == *_DIR ]]; then
    dir_options+=("${names[@]}")
  elif [ -n "$value" ]; then
    value_options+=("${names[@]}")
  fi
done <<<"$help"

if [ "${#options[@]}" -eq 0 ]; then
  echo "$0: no options found in the --help of $binary" >&2
  exit 1
fi
# An empty case pattern would be a syntax error; "--" is never an option's value position.
join() { local IFS=$1; shift; if [ $# -eq 0 ]; then echo "--"; else echo "$*"; fi; }

text=$(<"$template")
text=${text//@OPTIONS@/$(join ' ' "${options[@]}")}
text=${text//@DIR_OPTIONS@/$(join '|' "${dir_options[@]}")}
text=${text//@VALUE_OPTIONS@/$(join '|' "${value_options[@]}")}
printf '%s\n' "$text" >"$output.tmp"
mv "$output.tmp" "$output"
