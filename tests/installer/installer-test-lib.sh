# Shared helpers of the installer's shell tests. Installs run as "nobody" when the tests run as root
# (as CI does): the script refuses the superuser, and file permissions only bind other users.

set -u
failures=0
passes=0

pass() { passes=$((passes + 1)); echo "ok: $1"; }
fail() { failures=$((failures + 1)); echo "FAILED: $1" >&2; }
check() { # check NAME COMMAND...
    local name="$1"
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}

is_root() { [ "$(id -u)" -eq 0 ]; }

# A fresh folder that the test user owns.
new_folder() {
    local d
    d=$(mktemp -d)
    chmod 755 "$d"
    if is_root; then chown nobody:nogroup "$d"; fi
    echo "$d"
}

# as_user HOME COMMAND...: runs COMMAND with that HOME as the test user, standard input from /dev/null.
as_user() {
    local home="$1"
    shift
    if is_root; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME="$home" "$@"
    else
        env HOME="$home" "$@"
    fi
}

finish() {
    echo "$passes passed, $failures failed"
    [ "$failures" -eq 0 ]
}
