#!/bin/bash
# ardour-bounce-test.sh BUNDLE_DIR HOST_TESTS
#
# Renders a sine through the plug-in in Ardour 7 headless (ardour-bounce.sh: the track bounced with
# processing, with Ardour's latency compensation), at several settings at once beside busy threads, and
# checks every file: compressed and aligned to the input. Every render counts: a failed scan, a crash or a
# silent file fails the test. Exits 77 (skipped) only when Ardour or sox is not installed.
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
sox -n -r 48000 -c 2 -b 32 -e floating-point "$T/quiet.wav" synth 0.25 sine 1000 gain -200
sox -n -r 48000 -c 2 -b 32 -e floating-point "$T/sine.wav" synth 4.75 sine 1000 gain -3
sox "$T/quiet.wav" "$T/sine.wav" "$T/in.wav"
band () { # band N: the settings above for band N
  printf '%s\n' "Band $1 - Threshold=0.64576" "Band $1 - Ratio=1" "Band $1 - Auto Gain=0"
}
mapfile -t one < <(band 1)
mapfile -t three < <(band 1; band 2; band 3)

for i in 1 2; do
  ( while :; do :; done ) &
  busy+=($!)
done

names=(); pids=()
render () { # render NAME PARAMETER...: starts a render in the background
  local name="$1"; shift
  env VST3_PATH="$BUNDLE_DIR" bash "$HERE/ardour-bounce.sh" "$T/in.wav" "$T/$name.wav" "$@" > "$T/$name.log" 2>&1 &
  names+=("$name"); pids+=($!)
}
render good "${one[@]}"
render eco "${one[@]}" "Quality=0"
render ultra "${one[@]}" "Quality=1"
render fat "${one[@]}" "Band 1 - Compressor Style=1"
render three-bands "${three[@]}" "Multi-band Count=0.5"

failed=0
for i in "${!names[@]}"; do
  name="${names[$i]}"
  if ! wait "${pids[$i]}"; then
    echo "$name: Ardour's render failed:"
    tail -n 20 "$T/$name.log"
    failed=1
  else
    echo -n "$name: "
    "$HOST_TESTS" --check-render "$T/in.wav" "$T/$name.wav" || failed=1
  fi
done
exit "$failed"
