#!/usr/bin/env bash
# The ZIP users get: its contents, and its terminal installer run from the unpacked folder.
# Usage: zip-tests.sh ZIP LICENSE_FILE
source "$(dirname "$0")/installer-test-lib.sh"

zip="$1"
licence="$2"
top="Torvindal Gravelox Installer"
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

check "zip: exists" [ -f "$zip" ]
listing=$(unzip -Z1 "$zip" | sort)
expected=$(printf '%s\n' "$top/" "$top/LICENSE" "$top/LICENSE_FONT" "$top/Torvindal Gravelox Installer" \
    "$top/Torvindal Gravelox Installer Linux.sh" | sort)
check "zip: one top folder with the installer, the script, the licence and the font licence" \
    [ "$listing" = "$expected" ]

unzip -q "$zip" -d "$work/unpacked"
folder="$work/unpacked/$top"
check "zip: installer is executable" [ -x "$folder/Torvindal Gravelox Installer" ]
check "zip: installer is an ELF program" bash -c 'head -c 4 "$0" | grep -q ELF' "$folder/Torvindal Gravelox Installer"
check "zip: LICENSE is the project's GPL-3 text" cmp -s "$folder/LICENSE" "$licence"
check "zip: LICENSE is the GNU GPL version 3" \
    bash -c 'grep -q "GNU GENERAL PUBLIC LICENSE" "$0" && grep -q "Version 3, 29 June 2007" "$0"' "$folder/LICENSE"
check "zip: font licence is the OFL" grep -q "SIL OPEN FONT LICENSE Version 1.1" "$folder/LICENSE_FONT"
chmod -R a+rX "$work/unpacked"

script="$folder/Torvindal Gravelox Installer Linux.sh"
bash "$script" --show-terms > "$work/terms" < /dev/null
check "zip: script shows the terms" [ $? -eq 0 ]
check "zip: the terms are the GPL notice" grep -q "GNU General Public License" "$work/terms"

home=$(new_folder)
(cd "$folder" && as_user "$home" bash "./Torvindal Gravelox Installer Linux.sh" --accept-terms) > "$work/log" 2>&1 < /dev/null
rc=$?
check "zip: script installs from the unpacked folder" [ "$rc" -eq 0 ]
check "zip: bundle installed" [ -f "$home/.vst3/Torvindal Gravelox.vst3/Contents/x86_64-linux/Torvindal Gravelox.so" ]
rm -rf "$home"

finish
