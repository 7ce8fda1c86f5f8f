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
staging_left() { compgen -G "$1/.vst3/.gravelox-install.*" > /dev/null; }
no_staging_left() { ! staging_left "$1"; }
unpacking_started() {
    local d
    for d in "$1/.vst3/.gravelox-install."*"/$bundle_name"; do
        [ -e "$d" ] && return 0
    done
    return 1
}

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
rm -f "$h/.vst3"
as_user "$h" touch "$h/file"
ln -s "$h/file" "$h/.vst3"
install "$h"
check "~/.vst3 a link to a file: exit 7" [ "$rc" -eq 7 ]
check "~/.vst3 a link to a file: says so, not a broken link" \
    bash -c 'grep -q "link to something that is not a folder" "$0" && ! grep -q broken "$0"' "$work/err"
rm -f "$h/.vst3"
ln -s "$h/nothing" "$h/.vst3"
install "$h"
check "~/.vst3 a broken link: exit 7" [ "$rc" -eq 7 ]
check "~/.vst3 a broken link: says so" grep -q "broken link" "$work/err"
rm -rf "$h"

# The superuser is known from bash's own EUID: an id that is missing or lies changes nothing.
if is_root; then
    for kind in missing lying; do
        bin="$work/bin-$kind"
        mkdir -p "$bin"
        for f in /usr/local/bin/* /usr/bin/* /bin/*; do
            [ "$(basename "$f")" = id ] || ln -sf "$f" "$bin/" 2> /dev/null
        done
        if [ "$kind" = lying ]; then
            printf '#!/bin/sh\necho 1000\n' > "$bin/id"
            chmod 755 "$bin/id"
        fi
        h=$(mktemp -d)
        HOME="$h" PATH="$bin" bash "$script" --accept-terms > "$work/out" 2> "$work/err" < /dev/null
        rc=$?
        check "superuser, id $kind: exit 3" [ "$rc" -eq 3 ]
        check "superuser, id $kind: says why" grep -q "without sudo" "$work/err"
        check "superuser, id $kind: nothing created" [ ! -e "$h/.vst3" ]
        rm -rf "$h"
    done
fi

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
oldest=$(find "$h/.vst3/$bundle_name" -printf '%Ts\n' | sort -n | head -n 1)
check "fresh: every file dated at installation, none older than the folder made before it" \
    [ "$oldest" -ge "$(stat -c %Y "$h")" ]
# The time is reported, not checked: it depends on the machine and its load.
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

# --- a previous installation that cannot be removed completely -------------------------------
h=$(new_folder)
as_user "$h" mkdir -p "$h/.vst3/$bundle_name/Contents/locked"
as_user "$h" touch "$h/.vst3/$bundle_name/Contents/locked/file"
chmod 555 "$h/.vst3/$bundle_name/Contents/locked"
install "$h"
check "failing removal: exit 9" [ "$rc" -eq 9 ]
check "failing removal: says what is left where" grep -q "could not be removed completely" "$work/err"
check "failing removal: no claim that it was removed" bash -c '! grep -q "Removed the previous" "$0"' "$work/out"
check "failing removal: the new bundle is in place, untouched" same_as_bundle "$h"
chmod -R u+w "$h"
rm -rf "$h"

# --- the bundle cannot be put in place -------------------------------------------------------
# A stand-in mv that fails, silently, the calls numbered in MV_FAIL and makes the others. Over an old bundle
# call 1 moves it aside, call 2 places the new bundle and call 3 puts the old one back; without one, call 1
# places the new bundle. Each way ends in one message, true to where the old bundle is. A kept old bundle
# stays where no later run removes it, under no bundle name, and each later run says where it is until the
# user removes it.
bin="$work/bin-tools"
mkdir -p "$bin"
ln -sf -t "$bin" /bin/* /usr/bin/* /usr/local/bin/* 2> /dev/null
real_mv=$(command -v mv)
rm -f "$bin/mv"
cat > "$bin/mv" << MV
#!/bin/bash
n=1
until mkdir "\$MV_CALLS/\$n" 2> /dev/null; do
    [ -d "\$MV_CALLS/\$n" ] || exit 1
    n=\$((n + 1))
done
case " \${MV_FAIL:-} " in *" \$n "*) exit 1 ;; esac
exec $(printf '%q' "$real_mv") "\$@"
MV
chmod 755 "$bin/mv"
kept_in() { compgen -G "$1/.vst3/Torvindal Gravelox previous installation *"; }
bundles_in() { find "$1/.vst3" -mindepth 1 -name '*.vst3' | sort | tr '\n' ' '; }
contents_of() { if [ -e "$1" ]; then ls -A "$1"; else echo none; fi; }
# one_error WORDS FILE: the file is one line, the error about the bundle, holding WORDS.
one_error() { [ "$(wc -l < "$2")" -eq 1 ] && grep -q "^Error: Could not put the bundle in place" "$2" && grep -qF -- "$1" "$2"; }
kept_home=""
# name | an old bundle there | failing calls | the bundle's place then holds | the kept copy holds | the message
while IFS='|' read -r name old fails in_place in_kept words; do
    h=$(new_folder)
    calls=$(new_folder)
    if [ "$old" = yes ]; then
        as_user "$h" mkdir -p "$h/.vst3/$bundle_name"
        as_user "$h" touch "$h/.vst3/$bundle_name/old-file"
    fi
    as_user "$h" env PATH="$bin" MV_CALLS="$calls" MV_FAIL="$fails" bash "$script" --accept-terms \
        > "$work/out" 2> "$work/err" < /dev/null
    rc=$?
    kept=$(kept_in "$h")
    check "$name: exit 8" [ "$rc" -eq 8 ]
    check "$name: one error, saying where the old bundle is" one_error "${words//\{kept\}/$kept}" "$work/err"
    check "$name: the bundle's place holds $in_place" [ "$(contents_of "$h/.vst3/$bundle_name")" = "$in_place" ]
    check "$name: at most one kept copy beside the bundle, holding $in_kept" \
        bash -c '[ "$(printf "%s" "$0" | grep -c .)" -le 1 ] && [ "$1" = "$2" ]' "$kept" "$(contents_of "$kept")" "$in_kept"
    check "$name: no other bundle name in ~/.vst3" \
        [ "$(bundles_in "$h")" = "$([ "$in_place" = none ] || echo "$h/.vst3/$bundle_name ")" ]
    check "$name: no staging left" no_staging_left "$h"
    if [ "$in_kept" = none ]; then rm -rf "$h"; else kept_home="$h"; fi
    rm -rf "$calls"
done << 'CASES'
failing placement|no|1|none|none|Nothing was changed.
failing placement, old bundle put back|yes|2|old-file|none|the previous installation was put back.
failing restore|yes|2 3|none|old-file|nor the previous installation back; it is kept in '{kept}'.
CASES
# The later runs start from the failing restore's home.
h="${kept_home:-$(new_folder)}"
kept=$(kept_in "$h")
install "$h"
check "next run after a failing restore: exit 0" [ "$rc" -eq 0 ]
check "next run after a failing restore: bundle equals the built one" same_as_bundle "$h"
check "next run after a failing restore: the kept copy stays" [ "$(ls -A "$kept")" = old-file ]
check "next run after a failing restore: says where it is" grep -qF "'$kept' holds an earlier installation" "$work/out"
check "next run after a failing restore: one bundle name" [ "$(bundles_in "$h")" = "$h/.vst3/$bundle_name " ]
install "$h"
check "a later run: still says where it is" grep -qF "'$kept'" "$work/out"
rm -rf "$kept"
# A staging folder in which an earlier release kept an old bundle: kept beside the bundle, not removed.
as_user "$h" mkdir -p "$h/.vst3/.gravelox-install.earlier/previous"
as_user "$h" touch "$h/.vst3/.gravelox-install.earlier/previous/old-file"
install "$h"
kept=$(kept_in "$h")
check "earlier release's kept bundle: exit 0" [ "$rc" -eq 0 ]
check "earlier release's kept bundle: kept beside the bundle" [ "$(ls -A "$kept" 2> /dev/null)" = old-file ]
check "earlier release's kept bundle: no staging left" no_staging_left "$h"
check "earlier release's kept bundle: the log says where" grep -qF "'$kept'" "$work/out"
rm -rf "$kept"
install "$h"
check "once removed: no more mention" bash -c '! grep -q "earlier installation" "$0"' "$work/out"
rm -rf "$h"

# Without a program the first check needs: that program named, status 4, nothing done.
for tool in sha256sum head tail; do
    h=$(new_folder)
    rm -f "$bin/$tool"
    as_user "$h" env PATH="$bin" bash "$script" --accept-terms > "$work/out" 2> "$work/err" < /dev/null
    rc=$?
    ln -sf "$(command -v "$tool")" "$bin/$tool"
    check "no $tool: exit 4" [ "$rc" -eq 4 ]
    check "no $tool: names it" grep -qF "The program '$tool' is needed" "$work/err"
    check "no $tool: not called damaged" bash -c '! grep -q damaged "$0"' "$work/err"
    check "no $tool: nothing created" [ ! -e "$h/.vst3" ]
    rm -rf "$h"
done

# --- a reader that goes away, a kill during unpacking, leftovers of earlier runs ---------------
# The reader exits at once; every line the script writes after that meets a closed pipe.
h=$(new_folder)
as_user "$h" mkdir -p "$h/.vst3/$bundle_name"
as_user "$h" touch "$h/.vst3/$bundle_name/old-file"
as_user "$h" bash "$script" --accept-terms 2>&1 < /dev/null | true
rc=${PIPESTATUS[0]}
check "lost reader: exit 0" [ "$rc" -eq 0 ]
check "lost reader: bundle equals the built one" same_as_bundle "$h"
check "lost reader: no staging left" no_staging_left "$h"
as_user "$h" bash "$script" --accept-terms < /dev/null 2>&1 | head -n 1 > /dev/null
check "lost reader after one line: exit 0" [ "${PIPESTATUS[0]}" -eq 0 ]
check "lost reader after one line: no staging left" no_staging_left "$h"
rm -rf "$h"

# Background jobs whose process id is needed run without the as_user function, which would fork first.
run_as=()
if is_root; then run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --); fi

# SIGKILL to the whole process group while tar writes the staging folder.
h=$(new_folder)
as_user "$h" mkdir -p "$h/.vst3/$bundle_name"
as_user "$h" touch "$h/.vst3/$bundle_name/old-file"
"${run_as[@]}" env HOME="$h" setsid bash "$script" --accept-terms > /dev/null 2>&1 < /dev/null &
victim=$!
for _ in $(seq 1000); do
    unpacking_started "$h" && break
    sleep 0.005
done
kill -KILL -- -"$victim" 2> /dev/null
wait "$victim" 2> /dev/null
check "kill during unpacking: a staging folder was left" staging_left "$h"
check "kill during unpacking: old bundle intact" [ "$(ls -A "$h/.vst3/$bundle_name")" = "old-file" ]
install "$h"
check "next run after a kill: exit 0" [ "$rc" -eq 0 ]
check "next run after a kill: says it removed the leftover" grep -q "Removed the leftover folder" "$work/out"
check "next run after a kill: no staging left" no_staging_left "$h"
check "next run after a kill: bundle equals the built one" same_as_bundle "$h"

# A staging folder that a running installer holds stays, and so does a link that looks like one.
held="$h/.vst3/.gravelox-install.held"
as_user "$h" mkdir "$held"
as_user "$h" touch "$held/in-use"
"${run_as[@]}" env HOME="$h" bash -c 'exec 9< "$0" && flock 9 && exec sleep 60' "$held" &
holder=$!
for _ in $(seq 1000); do
    flock -n "$held" true 2> /dev/null || break
    sleep 0.005
done
target=$(new_folder)
as_user "$target" touch "$target/keep-me"
ln -s "$target" "$h/.vst3/.gravelox-install.link"
install "$h"
check "leftovers: exit 0 beside a held staging folder" [ "$rc" -eq 0 ]
check "leftovers: the held folder stays" [ -f "$held/in-use" ]
check "leftovers: a link is neither followed nor removed" \
    bash -c '[ -L "$0" ] && [ "$(ls -A "$1")" = "keep-me" ]' "$h/.vst3/.gravelox-install.link" "$target"
kill "$holder" 2> /dev/null
wait "$holder" 2> /dev/null
rm -f "$h/.vst3/.gravelox-install.link"
install "$h"
check "leftovers: once released, the next run removes it" [ ! -e "$held" ]
rm -rf "$h" "$target"

# --- a changed byte anywhere in the file -------------------------------------------------------
# Every byte of the checking lines at the top (each with a different stand-in, quotes and brackets
# among them), every seventh byte of the second check, and offsets spread over the terms, the code and the
# payload. Each must be refused before anything changes: status 6, or bash's own error where the byte
# breaks the first two lines (before the guard that turns every exit into 6 exists).
size=$(stat -c %s "$script")
header_bytes=$(head -n 8 "$script" | wc -c)
guard_bytes=$(head -n 2 "$script" | wc -c)
second=$(grep -a -n '^\[ "$({ head' "$script" | sed -n 2p | cut -d: -f1)
second_start=$(head -n $((second - 1)) "$script" | wc -c)
second_end=$(head -n "$second" "$script" | wc -c)
{
    seq 0 $((header_bytes - 1))
    seq "$second_start" 7 $((second_end - 1))
    for i in $(seq 0 59); do echo $((header_bytes + (size - header_bytes - 1) * i / 59)); done
} > "$work/offsets"
stand_ins=(27 22 78 28 29 7b 7d 24 3b 0a 30 23 5c 7c 60 20)
damage_one() { # damage_one OFFSET: prints "OFFSET STATUS STATE"
    local offset="$1" d="$work/damage.$1" byte
    mkdir -p "$d/home/.vst3/$bundle_name"
    touch "$d/home/.vst3/$bundle_name/old-file"
    cp "$script" "$d/s.sh"
    byte=${stand_ins[$((offset % ${#stand_ins[@]}))]}
    [ "$(od -An -tx1 -j "$offset" -N 1 "$script" | tr -d ' ')" != "$byte" ] || byte=78
    [ "$(od -An -tx1 -j "$offset" -N 1 "$script" | tr -d ' ')" != "$byte" ] || byte=79
    printf "\\x$byte" | dd of="$d/s.sh" bs=1 seek="$offset" conv=notrunc status=none
    chmod -R a+rwX "$d"
    if is_root; then chown -R nobody:nogroup "$d/home"; fi
    (cd "$d" && as_user "$d/home" timeout 60 bash "$d/s.sh" --accept-terms > /dev/null 2>&1 < /dev/null)
    local rc=$? state
    state=$(cd "$d/home" && find . | sort | tr '\n' ' ')
    [ "$state" = ". ./.vst3 ./.vst3/$bundle_name ./.vst3/$bundle_name/old-file " ] && state=unchanged || state=changed
    echo "$offset $rc $state"
    rm -rf "$d"
}
export -f damage_one as_user is_root
export work script bundle_name
stand_ins_text="${stand_ins[*]}"
export stand_ins_text
xargs -P 8 -n 1 bash -c 'stand_ins=($stand_ins_text); damage_one "$0"' < "$work/offsets" > "$work/damage.log"
bad=$(awk -v g="$guard_bytes" '$3 != "unchanged" || $2 == 0 || ($1 >= g && $2 != 6)' "$work/damage.log")
check "changed byte: $(wc -l < "$work/damage.log") offsets, each refused before anything changed${bad:+ (not: $(echo $bad | head -c 300))}" [ -z "$bad" ]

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
