#!/usr/bin/env bash
# Tests of the self-contained terminal installer script, each in a temporary HOME.
# Usage: script-tests.sh SCRIPT TERMS_FILE BUNDLE_FOLDER
source "$(dirname "$0")/installer-test-lib.sh"

built="$1"
terms="$2"
bundle="$3"
bundle_name="Torvindal Gravelox.vst3"

work=$(mktemp -d)
chmod 755 "$work"
mounted=""
trap '[ -z "$mounted" ] || umount "$mounted"; chmod -R u+w "$work" 2> /dev/null; rm -rf "$work"' EXIT
script="$work/Torvindal Gravelox Installer Linux.sh"
cp "$built" "$script"
chmod 644 "$script"

# install HOME [extra...]: runs --accept-terms as the test user; sets $out, $err and $rc.
install() {
    local home="$1"
    as_user "$home" bash "$script" --accept-terms > "$work/out" 2> "$work/err" < /dev/null
    rc=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

same_as_bundle() { diff -r "$bundle" "$1/.vst3/$bundle_name" > /dev/null; }
no_staging_left() { ! compgen -G "$1/.vst3/.gravelox-install.*" > /dev/null; }

# --- terms and usage -------------------------------------------------------------------------
bash "$script" --show-terms > "$work/terms" 2> "$work/terms.err" < /dev/null
check "terms: exit 0" [ $? -eq 0 ]
check "terms: exactly the terms file" cmp -s "$work/terms" "$terms"
check "terms: nothing on standard error" [ ! -s "$work/terms.err" ]
check "terms: GPL 3 with its no-warranty statement" \
    bash -c 'grep -q "GNU General Public License, version 3" "$0" && grep -q "WITHOUT ANY WARRANTY" "$0"' "$work/terms"
check "terms: UTF-8" iconv -f UTF-8 -t UTF-8 "$work/terms" -o /dev/null

for args in "" "--install" "--show-terms --accept-terms" "--accept-terms extra" "-h"; do
    # shellcheck disable=SC2086
    bash "$script" $args > "$work/u.out" 2> "$work/u.err" < /dev/null
    rc=$?
    check "usage [$args]: exit 2" [ "$rc" -eq 2 ]
    check "usage [$args]: nothing on standard output" [ ! -s "$work/u.out" ]
    check "usage [$args]: usage and exit codes on standard error" \
        bash -c 'grep -q "^Usage:" "$0" && grep -q "^  6 " "$0" && grep -q "^  8 " "$0"' "$work/u.err"
done

# --- refusals ----------------------------------------------------------------------------------
if is_root; then
    h=$(mktemp -d)
    HOME="$h" bash "$script" --accept-terms > "$work/out" 2> "$work/err" < /dev/null
    rc=$?
    check "superuser: exit 3" [ "$rc" -eq 3 ]
    check "superuser: says why" grep -q "without sudo" "$work/err"
    check "superuser: nothing created" [ ! -e "$h/.vst3" ]
    rm -rf "$h"
fi

h=$(new_folder)
as_user "relative/home" bash "$script" --accept-terms > /dev/null 2> "$work/err" < /dev/null
rc=$?
check "relative HOME: exit 5" [ "$rc" -eq 5 ]
check "relative HOME: says why" grep -q "absolute" "$work/err"

as_user "$h" touch "$h/.vst3"
install "$h"
check "~/.vst3 a file: exit 7" [ "$rc" -eq 7 ]
check "~/.vst3 a file: says why" grep -q "not a folder" "$work/err"
check "~/.vst3 a file: left alone" [ -f "$h/.vst3" ]
rm -rf "$h"

# --- fresh installation ------------------------------------------------------------------------
h=$(new_folder)
start=$(date +%s%N)
install "$h"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
check "fresh: exit 0" [ "$rc" -eq 0 ]
check "fresh: bundle equals the built one" same_as_bundle "$h"
check "fresh: the module is there" [ -f "$h/.vst3/$bundle_name/Contents/x86_64-linux/Torvindal Gravelox.so" ]
check "fresh: log names the destination" grep -q "Installed $h/.vst3/$bundle_name" "$work/out"
check "fresh: nothing on standard error" [ ! -s "$work/err" ]
check "fresh: no staging left" no_staging_left "$h"
check "fresh: owned by the user" [ "$(stat -c %U "$h/.vst3/$bundle_name")" = "$(is_root && echo nobody || id -un)" ]
check "fresh: under 2 s (took ${elapsed_ms} ms)" [ "$elapsed_ms" -lt 2000 ]
echo "install time: ${elapsed_ms} ms"

# Over an old bundle: nothing old survives.
as_user "$h" mkdir -p "$h/.vst3/$bundle_name/Contents/old"
as_user "$h" touch "$h/.vst3/$bundle_name/old-file" "$h/.vst3/$bundle_name/Contents/old/x"
install "$h"
check "over old bundle: exit 0" [ "$rc" -eq 0 ]
check "over old bundle: equals the built one" same_as_bundle "$h"
check "over old bundle: log says it was replaced" grep -q "previous installation" "$work/out"
check "over old bundle: no staging left" no_staging_left "$h"
rm -rf "$h"

# Over a symbolic link to a folder: the link goes, its target stays untouched.
h=$(new_folder)
target=$(new_folder)
as_user "$h" mkdir -p "$h/.vst3"
as_user "$target" touch "$target/keep-me"
ln -s "$target" "$h/.vst3/$bundle_name"
install "$h"
check "over symlink: exit 0" [ "$rc" -eq 0 ]
check "over symlink: a real folder now" bash -c '[ -d "$0" ] && [ ! -L "$0" ]' "$h/.vst3/$bundle_name"
check "over symlink: equals the built one" same_as_bundle "$h"
check "over symlink: target untouched" [ "$(ls -A "$target")" = "keep-me" ]
rm -rf "$h" "$target"

# Over a broken link and over a file.
h=$(new_folder)
as_user "$h" mkdir -p "$h/.vst3"
ln -s "/nonexistent/gravelox" "$h/.vst3/$bundle_name"
install "$h"
check "over broken link: exit 0" [ "$rc" -eq 0 ]
check "over broken link: a real folder now" bash -c '[ -d "$0" ] && [ ! -L "$0" ]' "$h/.vst3/$bundle_name"
check "over broken link: equals the built one" same_as_bundle "$h"
rm -rf "$h"

h=$(new_folder)
as_user "$h" mkdir -p "$h/.vst3"
as_user "$h" bash -c 'echo old > "$0"' "$h/.vst3/$bundle_name"
install "$h"
check "over a file: exit 0" [ "$rc" -eq 0 ]
check "over a file: equals the built one" same_as_bundle "$h"
rm -rf "$h"

# --- failures leave the old bundle alone -------------------------------------------------------
h=$(new_folder)
as_user "$h" mkdir -p "$h/.vst3/$bundle_name"
as_user "$h" touch "$h/.vst3/$bundle_name/old-file"
chmod 555 "$h/.vst3"
install "$h"
check "read-only ~/.vst3: non-zero" [ "$rc" -ne 0 ]
check "read-only ~/.vst3: says why" grep -q "Could not write" "$work/err"
check "read-only ~/.vst3: old bundle intact" [ "$(ls -A "$h/.vst3/$bundle_name")" = "old-file" ]
check "read-only ~/.vst3: no staging left" no_staging_left "$h"
chmod 755 "$h/.vst3"

truncated="$work/truncated.sh"
head -c $(($(stat -c %s "$script") - 4096)) "$script" > "$truncated"
as_user "$h" bash "$truncated" --accept-terms > "$work/out" 2> "$work/err" < /dev/null
rc=$?
check "truncated script: exit 6" [ "$rc" -eq 6 ]
check "truncated script: checksum error" grep -q "checksum" "$work/err"
check "truncated script: old bundle intact" [ "$(ls -A "$h/.vst3/$bundle_name")" = "old-file" ]
check "truncated script: no staging left" no_staging_left "$h"

damaged="$work/damaged.sh"
cp "$script" "$damaged"
size=$(stat -c %s "$damaged")
printf 'X' | dd of="$damaged" bs=1 seek=$((size - 100000)) conv=notrunc status=none
as_user "$h" bash "$damaged" --accept-terms > "$work/out" 2> "$work/err" < /dev/null
rc=$?
check "damaged payload: exit 6" [ "$rc" -eq 6 ]
check "damaged payload: old bundle intact" [ "$(ls -A "$h/.vst3/$bundle_name")" = "old-file" ]
rm -rf "$h"

# A full disk: a small tmpfs as HOME (needs the superuser to mount; skipped otherwise).
h=$(new_folder)
if is_root && mount -t tmpfs -o size=1m,mode=755 tmpfs "$h" 2> /dev/null; then
    mounted="$h"
    chown nobody:nogroup "$h"
    as_user "$h" mkdir -p "$h/.vst3/$bundle_name"
    as_user "$h" touch "$h/.vst3/$bundle_name/old-file"
    install "$h"
    check "full disk: exit 8" [ "$rc" -eq 8 ]
    check "full disk: says why" grep -q "disk full" "$work/err"
    check "full disk: old bundle intact" [ "$(ls -A "$h/.vst3/$bundle_name")" = "old-file" ]
    check "full disk: no staging left" no_staging_left "$h"
    umount "$h" && mounted=""
else
    echo "skipped: full disk (cannot mount a tmpfs)"
fi
rm -rf "$h"

# --- never reads standard input ----------------------------------------------------------------
h=$(new_folder)
fifo="$work/stdin"
mkfifo "$fifo"
chmod 666 "$fifo"
sleep 120 > "$fifo" &
writer=$!
as_user "$h" timeout 30 bash "$script" --accept-terms < "$fifo" > "$work/out" 2>&1
rc=$?
check "open standard input: install ends, exit 0" [ "$rc" -eq 0 ]
as_user "$h" timeout 30 bash "$script" --show-terms < "$fifo" > "$work/out" 2>&1
rc=$?
check "open standard input: terms end, exit 0" [ "$rc" -eq 0 ]
kill "$writer" 2> /dev/null
wait "$writer" 2> /dev/null
rm -rf "$h"

finish
