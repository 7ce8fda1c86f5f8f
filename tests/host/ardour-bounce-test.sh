#!/bin/bash
# ardour-export.sh BUNDLE_DIR HOST_TESTS
#
# Exports a sine through the plug-in in Ardour 7 headless (ardour-render.sh) and checks the file:
# compressed and aligned to the input. Ardour's own headless export sometimes crashes or writes
# silence, with or without a plug-in, so such attempts are repeated; a wrong but audible export fails
# at once. Exits 77 (skipped) when Ardour or sox is not installed, or when Ardour's export also fails
# without the plug-in.
set -uo pipefail
BUNDLE_DIR="$1"; HOST_TESTS="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"

for tool in ardour7-lua sox soxi python3; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

T="$(mktemp -d -t gravelox-ardour.XXXXXX)"
trap 'rm -rf "$T"' EXIT
# 0.25 s of near-silence, then a sine at -3 dB; threshold -30 dB, ratio at its top, auto gain off.
sox -n -r 48000 -c 2 -b 32 -e floating-point "$T/quiet.wav" synth 0.25 sine 1000 gain -200
sox -n -r 48000 -c 2 -b 32 -e floating-point "$T/sine.wav" synth 4.75 sine 1000 gain -3
sox "$T/quiet.wav" "$T/sine.wav" "$T/in.wav"
PARAMS=("Band 1 - Threshold=0.64576" "Band 1 - Ratio=1" "Band 1 - Auto Gain=0")

render () { # render OUT [env...]
  local out="$1"; shift
  env VST3_PATH="$BUNDLE_DIR" "$@" bash "$HERE/ardour-render.sh" "$T/in.wav" "$out" "${PARAMS[@]}" > "$T/render.log" 2>&1
}

for attempt in 1 2 3 4 5 6; do
  if ! render "$T/out$attempt.wav"; then
    echo "attempt $attempt: Ardour's export failed: $(tail -1 "$T/render.log")"
    continue
  fi
  echo -n "attempt $attempt: "
  "$HOST_TESTS" --check-export "$T/in.wav" "$T/out$attempt.wav"
  case $? in
    0) exit 0 ;;
    2) ;;
    *) exit 1 ;;
  esac
done

# Every attempt failed or came out silent: is it Ardour's export itself?
control=2
if render "$T/control.wav" ARDOUR_RENDER_NO_PLUGIN=1; then
  "$HOST_TESTS" --check-export "$T/in.wav" "$T/control.wav" > /dev/null
  control=$?
fi
if [ "$control" -eq 2 ]; then
  echo "skipped: Ardour's export fails here without the plug-in too"
  exit 77
fi
echo "Ardour's export without the plug-in comes through; with it, it never did"
exit 1
