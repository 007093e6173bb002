#!/usr/bin/env bash
# Removes what an install left, as listed in its manifest (the
# install_manifest.txt that cmake --install writes: one installed path a
# line, blanks allowed, without the DESTDIR it was staged under). Give the
# same DESTDIR in the environment as for the install. Of the directories
# only the programs' own share/kv goes; bin, share/man and the prefix stay.
#   Usage: [DESTDIR=dir] bash cmake/uninstall.sh <manifest>
set -euo pipefail
manifest=${1:?usage: uninstall.sh <manifest>}
if [ ! -f "$manifest" ]; then
  echo "Nothing to uninstall: no $manifest"
  exit 0
fi
while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  file="${DESTDIR:-}$file"
  if [ -e "$file" ] || [ -L "$file" ]; then
    rm -f -- "$file"
    echo "-- Removed: $file"
  fi
  dir=$(dirname -- "$file")
  case "$dir" in
    */share/kv) rmdir -- "$dir" 2>/dev/null || true ;;
  esac
done <"$manifest"
rm -f -- "$manifest"
