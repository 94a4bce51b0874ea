#!/usr/bin/env bash
# Builds a release binary and starts the server with its defaults (127.0.0.1:8080, ./content),
# with the file and listing APIs on so that the pages can open and save files, and offline
# dictation on so that the editors' voice button works.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBIK_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"

args=("$@")
user=admin guest=no file_api=no voice=no
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --file-api) file_api=yes ;;
    --voice) voice=yes ;;
    --dav-guest) guest=yes ;;
    --dav-user) user=${args[i + 1]:-} ;;
    --dav-user=*) user=${args[i]#--dav-user=} ;;
  esac
done
[[ $file_api == yes ]] || args+=(--file-api)
[[ $voice == yes ]] || args+=(--voice)

# On standard error, so that standard output carries the server's own lines only.
if [[ $guest == yes ]]; then
  echo "Open http://127.0.0.1:8080/ in a browser on this machine; guest access needs no login." >&2
else
  echo "Open http://127.0.0.1:8080/ in a browser on this machine and log in with the WebDAV account:" >&2
  echo "user '$user', password as given by --dav-pass, else the build's default" \
       "(ORBIK_DEFAULT_DAV_PASS in build/CMakeCache.txt)." >&2
fi
exec ./build/src/main/orbik_editor_ui "${args[@]}"
