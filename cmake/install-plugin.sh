#!/usr/bin/env bash
# Builds the Release plug-in and installs the bundle into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."

bash cmake/install-deps.sh

cmake -S . -B build/plugin -DCMAKE_BUILD_TYPE=Release -DGRAVELOX_TESTS=OFF
cmake --build build/plugin -j"$(nproc)" --target Gravelox_VST3

bundle="build/plugin/plugin/Gravelox_artefacts/Release/VST3/Torvindal Gravelox.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Torvindal Gravelox.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Torvindal Gravelox.vst3"
