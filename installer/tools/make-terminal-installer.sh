#!/usr/bin/env bash
# Makes the self-contained terminal installer: the template with the software
# terms and the payload checksum filled in, followed by the bundle as a
# reproducible gzip'd tar archive.
#
# Usage: make-terminal-installer.sh TEMPLATE TERMS BUNDLE_FOLDER OUTPUT
set -euo pipefail

template="$1"
terms="$2"
bundle=$(cd -- "$3" && pwd -P)
output="$4"

if grep -q '^GRAVELOX_TERMS_END$' "$terms"; then
    echo "The terms may not hold the line GRAVELOX_TERMS_END." >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

parent=$(dirname -- "$bundle")
name=$(basename -- "$bundle")
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --format=gnu \
    -C "$parent" -cf - -- "$name" | gzip -n -9 > "$work/payload.tar.gz"

sum=$(sha256sum "$work/payload.tar.gz" | cut -d' ' -f1)
bytes=$(wc -c < "$work/payload.tar.gz" | tr -d ' ')

while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
        @TERMS@)
            cat -- "$terms"
            [ -z "$(tail -c 1 -- "$terms")" ] || echo
            ;;
        *)
            line="${line//@PAYLOAD_SHA256@/$sum}"
            printf '%s\n' "${line//@PAYLOAD_BYTES@/$bytes}"
            ;;
    esac
done < "$template" > "$work/script"
cat "$work/payload.tar.gz" >> "$work/script"

mkdir -p -- "$(dirname -- "$output")"
chmod 755 "$work/script"
mv -f -- "$work/script" "$output"
