#!/usr/bin/env bash
# Tests of the built installer program, started as a user would start it: copied beside a stub
# terminal installer and started from another folder. Runs under xvfb-run with -noreset.
# Usage: program-tests.sh INSTALLER TEST_BINARY [MAX_CPU_PERCENT]
source "$(dirname "$0")/installer-test-lib.sh"

exe="$1"
helper="$2"
max_cpu="${3:-5}" # of one core; sanitizer builds get more room

# Xvfb without a window manager lacks atoms JUCE uses unchecked; intern them once.
check "display prepared" "$helper" --prepare-display

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

app="$work/app"
records="$work/records"
elsewhere="$work/elsewhere"
mkdir -p "$app" "$records" "$elsewhere"
chmod 755 "$app" "$elsewhere"
chmod 777 "$records"
cp "$exe" "$app/Torvindal Gravelox Installer"
installer="$app/Torvindal Gravelox Installer"

# The stub records interpreter, script, argument count, arguments and working folder of each run.
cat > "$app/Torvindal Gravelox Installer Linux.sh" << EOF_STUB
printf '%s\n' "\$BASH" "\$0" "\$#" "\$@" "\$PWD" > "$records/run-\$\$"
if [ -e "$work/slow-terms" ]; then sleep 6; fi
echo 'The terms'
EOF_STUB
chmod 644 "$app/Torvindal Gravelox Installer Linux.sh"

runs() { find "$records" -name 'run-*' | wc -l; }
alive() { kill -0 "$1" 2> /dev/null; }
wait_for_runs() { # wait_for_runs N SECONDS
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        [ "$(runs)" -ge "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
cpu_percent() { # cpu_percent PID SECONDS
    local before after hz
    hz=$(getconf CLK_TCK)
    before=$(cpu_ticks "$1")
    sleep "$2"
    after=$(cpu_ticks "$1")
    echo $(((after - before) * 10000 / (hz * $2)))
}
percent() { printf '%d.%02d %%' $(($1 / 100)) $(($1 % 100)); }

# --- as the superuser: refused, the stub never runs --------------------------------------------
if is_root; then
    root_home=$(mktemp -d)
    (cd "$elsewhere" && exec env -u XDG_RUNTIME_DIR HOME="$root_home" "$installer") > "$work/root.log" 2>&1 &
    root_pid=$!
    pids+=("$root_pid")
    sleep 3
    check "superuser: the window stays open" alive "$root_pid"
    check "superuser: the stub never ran" [ "$(runs)" -eq 0 ]
    kill "$root_pid"
    wait "$root_pid" 2> /dev/null
    rm -rf "$root_home"
fi

# --- as an ordinary user -------------------------------------------------------------------------
home=$(new_folder)
xauth_copy="$work/xauthority"
if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
    cp "$XAUTHORITY" "$xauth_copy"
    chmod 644 "$xauth_copy"
fi
start_as_user() { # start_as_user ARGS... : starts the installer from another folder, in the background
    if is_root; then
        (cd "$elsewhere" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
            env -u XDG_RUNTIME_DIR HOME="$home" XAUTHORITY="$xauth_copy" "$installer" "$@") &
    else
        (cd "$elsewhere" && exec env -u XDG_RUNTIME_DIR HOME="$home" "$installer" "$@") &
    fi
}

# Arguments are ignored.
start_as_user --accept-terms extra
first=$!
pids+=("$first")
check "user: the stub ran once" wait_for_runs 1 15
record=$(find "$records" -name 'run-*' | head -1)
expected=$(printf '%s\n' /bin/bash "$app/Torvindal Gravelox Installer Linux.sh" 1 --show-terms "$elsewhere")
check "user: bash, the script beside the program, --show-terms, the starting folder" \
    [ "$(cat "$record" 2> /dev/null)" = "$expected" ]
check "user: the per-user lock lives in the user's cache folder" \
    [ -f "$home/.cache/torvindal-gravelox-installer.lock" ]
sleep 1
check "user: the window stays open" alive "$first"

idle=$(cpu_percent "$first" 3)
echo "cpu idle (terms shown): $(percent "$idle") of one core"
check "user: idles under $max_cpu % of a core" [ "$idle" -lt $((max_cpu * 100)) ]

# A second launch by the same user ends at once and runs nothing.
start_as_user
second=$!
pids+=("$second")
ended=1
for ((i = 0; i < 100; i++)); do
    alive "$second" || { ended=0; break; }
    sleep 0.1
done
check "second launch: ends by itself" [ "$ended" -eq 0 ]
wait "$second"
check "second launch: exit status 0" [ $? -eq 0 ]
check "second launch: runs no step" [ "$(runs)" -eq 1 ]
check "second launch: the first keeps running" alive "$first"
kill "$first"
wait "$first" 2> /dev/null

# CPU while a step runs (the progress bar moves).
touch "$work/slow-terms"
start_as_user
slow=$!
pids+=("$slow")
check "slow step: started" wait_for_runs 2 15
busy=$(cpu_percent "$slow" 5)
echo "cpu during a step (progress bar moving): $(percent "$busy") of one core"
check "slow step: under $max_cpu % of a core" [ "$busy" -lt $((max_cpu * 100)) ]
kill "$slow"
wait "$slow" 2> /dev/null

finish
