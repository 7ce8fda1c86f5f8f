#!/usr/bin/env bash
# The shipped binaries need only libraries every x86-64 Linux desktop has, and carry their image codecs
# inside: no dynamic reference to libpng's or libjpeg's functions, in either direction.
# Usage: libraries-tests.sh BINARY...
source "$(dirname "$0")/installer-test-lib.sh"

allowed=" libc.so.6 libstdc++.so.6 libm.so.6 libgcc_s.so.1 libfreetype.so.6 libz.so.1 ld-linux-x86-64.so.2 \
libpthread.so.0 libdl.so.2 "

for binary in "$@"; do
    name=$(basename -- "$binary")
    check "$name: an ELF file" bash -c 'head -c 4 "$0" | grep -q ELF' "$binary"
    needed=$(readelf -d -W -- "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    check "$name: has NEEDED entries" [ -n "$needed" ]
    for library in $needed; do
        check "$name: needs $library, an allowed library" [ "${allowed/ $library /}" != "$allowed" ]
    done
    codec_symbols=$(nm -D -- "$binary" | grep -E ' (png|jpeg)_' | head -n 5)
    check "$name: no png_ or jpeg_ symbol in its dynamic table${codec_symbols:+ ($(echo $codec_symbols))}" \
        [ -z "$codec_symbols" ]
done

finish
