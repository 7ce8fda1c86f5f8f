#!/usr/bin/env bash
# Runs a GoogleTest binary with a filter as an ordinary user: as "nobody" through setpriv when
# started by the superuser (as CI is), for the tests that need file permissions to bind.
# The binary is copied into a fresh folder that user owns, so the build tree's own permissions
# do not matter. Every selected test must run: a skip or an empty selection fails.
# Usage: run-unprivileged.sh BINARY --gtest_filter=PATTERN [ARGS...]
# Exits 77 (reported as skipped) with the reason where no ordinary user can be had.
set -u

binary="$1"
shift
skip=77

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/home" "$work/tmp"
cp "$binary" "$work/test-binary"
chmod 755 "$work/test-binary"
log="$work/log"

if [ "$(id -u)" -eq 0 ]; then
    if ! command -v setpriv > /dev/null; then
        echo "skipped: setpriv is missing, so the tests cannot run as an ordinary user"
        exit $skip
    fi
    if ! id -u nobody > /dev/null 2>&1 || ! getent group nogroup > /dev/null; then
        echo "skipped: no user nobody or group nogroup to run the tests as"
        exit $skip
    fi
    chown -R nobody:nogroup "$work"
    if ! setpriv --reuid=nobody --regid=nogroup --clear-groups -- true 2> /dev/null; then
        echo "skipped: cannot start the tests as nobody through setpriv (no CAP_SETUID here?)"
        exit $skip
    fi
    # X access for the display xvfb-run may have started: a copy of its cookie nobody can read.
    xauth=()
    if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
        cp "$XAUTHORITY" "$work/xauthority"
        chmod 644 "$work/xauthority"
        xauth=(XAUTHORITY="$work/xauthority")
    fi
    echo "running as nobody: $*"
    (cd "$work" && setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
        env HOME="$work/home" TMPDIR="$work/tmp" "${xauth[@]}" "$work/test-binary" "$@") 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
else
    echo "running as $(id -un): $*"
    (cd "$work" && env HOME="$work/home" TMPDIR="$work/tmp" "$work/test-binary" "$@") 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
fi

[ "$rc" -eq 0 ] || exit "$rc"
if grep -q '^\[  SKIPPED \]' "$log"; then
    echo "FAILED: a test skipped as an ordinary user" >&2
    exit 1
fi
if ! grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$log"; then
    echo "FAILED: the filter selected no test" >&2
    exit 1
fi
