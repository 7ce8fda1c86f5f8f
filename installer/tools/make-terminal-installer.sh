#!/usr/bin/env bash
# Makes the self-contained terminal installer: the template with the software
# terms filled in, followed by the bundle as a reproducible gzip'd tar archive,
# and the checksum of the whole file (without that line) written into its third line.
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

while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
        @TERMS@)
            cat -- "$terms"
            [ -z "$(tail -c 1 -- "$terms")" ] || echo
            ;;
        *)
            printf '%s\n' "$line"
            ;;
    esac
done < "$template" > "$work/body"
cat "$work/payload.tar.gz" >> "$work/body"

# The script checks itself against the SHA-256 of the whole file without its third line, which holds
# that sum.
if [ "$(sed -n 3p "$work/body")" != "GRAVELOX_SHA256=@SCRIPT_SHA256@" ]; then
    echo "The template's third line must be GRAVELOX_SHA256=@SCRIPT_SHA256@." >&2
    exit 1
fi
sum=$({ head -n 2 "$work/body" && tail -n +4 "$work/body"; } | sha256sum | cut -d' ' -f1)
{
    head -n 2 "$work/body"
    printf 'GRAVELOX_SHA256=%s\n' "$sum"
    tail -n +4 "$work/body"
} > "$work/script"

mkdir -p -- "$(dirname -- "$output")"
chmod 755 "$work/script"
mv -f -- "$work/script" "$output"
