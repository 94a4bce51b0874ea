#!/usr/bin/env bash
# help2man runs this in place of the server: it passes the arguments on to $ORBIK_BINARY and
# masks any default shown for --dav-pass, because the manual page is public and the default
# password is a secret of the build.
set -euo pipefail
"$ORBIK_BINARY" "$@" | sed -E '/--dav-pass/s/\[default: [^]]*\]/[default: ********]/'
