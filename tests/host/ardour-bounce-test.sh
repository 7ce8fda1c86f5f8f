#!/bin/bash
# ardour-bounce-test.sh BUNDLE_DIR HOST_TESTS
#
# Renders a sine through the plug-in in Ardour 7 headless (ardour-bounce.sh: the track bounced with
# processing, with Ardour's latency compensation), at several settings at once beside busy threads, and
# checks every file against the same input and settings rendered through the bundle by the host tests'
# own host (HOST_TESTS --check-render: every channel, in short windows over the whole length). Every
# render counts: a failed scan, a crash or a silent file fails the test. The checker is tested too: four
# renders broken from the right one at Good (a channel silent, a dropout, a stretch of the dry input, a
# plain gain in place of the compression) must each fail it. Exits 77 (skipped) only when Ardour or sox
# is not installed.
set -uo pipefail
BUNDLE_DIR="$1"; HOST_TESTS="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"

for tool in ardour7-lua sox soxi python3; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -x /usr/lib/ardour7/ardour-vst3-scanner ] || { echo "skipped: Ardour's VST3 scanner is not installed"; exit 77; }

T="$(mktemp -d -t gravelox-ardour.XXXXXX)"
busy=()
finish () {
  [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2> /dev/null
  rm -rf "$T"
}
trap finish EXIT

# 0.25 s of near-silence, then a sine at -3 dB; threshold -30 dB, ratio at its top, auto gain off.
# Randomness off: each instance draws its own drift, which no second instance reproduces.
sox -n -r 48000 -c 2 -b 32 -e floating-point "$T/quiet.wav" synth 0.25 sine 1000 gain -200
sox -n -r 48000 -c 2 -b 32 -e floating-point "$T/sine.wav" synth 4.75 sine 1000 gain -3
sox "$T/quiet.wav" "$T/sine.wav" "$T/in.wav"
band () { # band N: the settings above for band N
  printf '%s\n' "Band $1 - Threshold=0.64576" "Band $1 - Ratio=1" "Band $1 - Auto Gain=0"
}
mapfile -t one < <(band 1; echo "Randomness=0")
mapfile -t three < <(band 1; band 2; band 3; echo "Randomness=0")

for i in 1 2; do
  ( while :; do :; done ) &
  busy+=($!)
done

names=(); pids=()
render () { # render NAME PARAMETER...: starts a render in the background; keeps its settings for the check
  local name="$1"; shift
  printf '%s\n' "$@" > "$T/$name.settings"
  env VST3_PATH="$BUNDLE_DIR" bash "$HERE/ardour-bounce.sh" "$T/in.wav" "$T/$name.wav" "$@" > "$T/$name.log" 2>&1 &
  names+=("$name"); pids+=($!)
}
render good "${one[@]}"
render eco "${one[@]}" "Quality=0"
render ultra "${one[@]}" "Quality=1"
render fat "${one[@]}" "Band 1 - Compressor Style=1"
render three-bands "${three[@]}" "Multi-band Count=0.5"

failed=0; rendered=()
for i in "${!names[@]}"; do
  name="${names[$i]}"
  if wait "${pids[$i]}"; then
    rendered+=("$name")
  else
    echo "$name: Ardour's render failed:"
    tail -n 20 "$T/$name.log"
    failed=1
  fi
done
kill "${busy[@]}" 2> /dev/null
busy=()

# The checker itself: renders broken from the right one at Good.
broken=()
if [[ " ${rendered[*]} " == *" good "* ]]; then
  rate="$(soxi -r "$T/in.wav")"
  sox "$T/in.wav" -t f32 "$T/in.raw" && sox "$T/good.wav" -t f32 "$T/good.raw" || exit 1
  python3 - "$T" "$rate" <<'EOF' || exit 1
import array, math, sys
t, rate = sys.argv[1], int(sys.argv[2])
def load(name):
    a = array.array("f")
    with open(f"{t}/{name}.raw", "rb") as f:
        a.frombytes(f.read())
    return a
def save(name, a):
    with open(f"{t}/{name}.raw", "wb") as f:
        a.tofile(f)
dry, good = load("in"), load("good")
frames = len(good) // 2
def middle(seconds): # the frames of a stretch centred in the file
    return range(frames // 2 - int(seconds * rate) // 2, frames // 2 + int(seconds * rate) // 2)
x = array.array("f", good)
for i in range(frames):
    x[2 * i + 1] = 0.0
save("right-silent", x)
x = array.array("f", good)
for i in middle(0.3):
    x[2 * i] = x[2 * i + 1] = 0.0
save("dropout", x)
x = array.array("f", good)
for i in middle(1.0):
    x[2 * i] = dry[2 * i]
save("left-dry", x)
# the right channel at the render's steady level over its last second, without the compression
last = range(frames - rate, frames)
gain = math.sqrt(sum(good[2 * i + 1] ** 2 for i in last) / sum(dry[2 * i + 1] ** 2 for i in last))
x = array.array("f", good)
for i in range(frames):
    x[2 * i + 1] = dry[2 * i + 1] * gain
save("right-gain", x)
EOF
  for b in right-silent dropout left-dry right-gain; do
    sox -t f32 -r "$rate" -c 2 "$T/$b.raw" -e floating-point -b 32 "$T/$b.wav" || exit 1
    broken+=("$b")
  done
fi

# Every check at once: each renders its reference through the bundle.
declare -A checking
check () { # check RENDER SETTINGS-OF: starts the check of RENDER at the settings of a render above
  local settings
  mapfile -t settings < "$T/$2.settings"
  env VST3_PATH="$BUNDLE_DIR" "$HOST_TESTS" --check-render "$T/in.wav" "$T/$1.wav" "${settings[@]}" > "$T/$1.check" 2>&1 &
  checking[$1]=$!
}
for name in "${rendered[@]}"; do
  check "$name" "$name"
done
for b in "${broken[@]}"; do
  check "$b" good
done
for name in "${rendered[@]}"; do
  wait "${checking[$name]}"
  status=$?
  echo -n "$name: "; cat "$T/$name.check"
  [ "$status" = 0 ] || failed=1
done
if [ ${#broken[@]} = 0 ]; then
  echo "no render at Good: the checker was not tested"
  failed=1
fi
for b in "${broken[@]}"; do
  wait "${checking[$b]}"
  status=$?
  echo -n "broken render $b: "; cat "$T/$b.check"
  # found wrong, not a check that could not run
  if [ "$status" != 1 ] || grep -q "^cannot check" "$T/$b.check"; then
    echo "the check did not find $b wrong"
    failed=1
  fi
done
exit "$failed"
