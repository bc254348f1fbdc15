#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the desktop needs of it: the programs,
# a launcher entry that desktop-file-validate accepts, and the icon it names.
set -euo pipefail
build=${1:?usage: check_install.sh BUILD-FOLDER}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root" > /dev/null
for program in bin/corvel bin/corvel-remux; do
    [ -x "$root/$program" ] || { echo "not installed: $program"; exit 1; }
done
entry="$root/share/applications/corvel.desktop"
[ -f "$entry" ] || { echo "not installed: share/applications/corvel.desktop"; exit 1; }
desktop-file-validate "$entry"
grep -qx 'Exec=corvel %F' "$entry" || { echo "the entry does not start corvel with the files"; exit 1; }
[ -f "$root/share/icons/hicolor/scalable/apps/corvel.svg" ] || { echo "the icon is not installed"; exit 1; }
echo "installed: corvel, corvel-remux, corvel.desktop (valid), corvel.svg"
