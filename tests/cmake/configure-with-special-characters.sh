#!/usr/bin/env bash
# Configures the project from a folder, and against the installed JUCE reached through a folder, whose names
# hold "+" and parentheses, as paths that reach a regular expression would break: the VST3 wrapper target
# must still compile the patched copy of JUCE's wrapper, never the installed one, and the tests must be
# chosen as from any other folder. Configures only.
# Usage: configure-with-special-characters.sh CMAKE SOURCE_FOLDER JUCE_CONFIG_FOLDER JUCE_MODULES_FOLDER
# (with the Makefile generator, whose files it reads)
set -u

cmake_program="$1"
source_folder="$2"
installed_config="$3"
installed_modules="$4"

if [ ! -f "$installed_config/JUCEConfig.cmake" ] || [ ! -d "$installed_modules" ]; then
    echo "FAILED: no JUCE configuration in $installed_config or no modules in $installed_modules" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
juce="$work/juce+7 (copy)"
mkdir -p "$juce/cmake"
cp -r "$installed_config" "$juce/cmake/JUCE"
ln -s "$installed_modules" "$juce/modules"
# The same JUCE, its configuration pointing at the modules and its own files through the new folder.
sed -i -e "s|$installed_modules|$juce/modules|g" -e "s|$installed_config|$juce/cmake/JUCE|g" \
    "$juce/cmake/JUCE/JUCEConfig.cmake"

source_link="$work/gravelox+1 (clone)"
ln -s "$source_folder" "$source_link"

if ! "$cmake_program" -S "$source_link" -B "$work/build" -G "Unix Makefiles" -DJUCE_DIR="$juce/cmake/JUCE" \
    -DGRAVELOX_TESTS=ON \
    > "$work/log" 2>&1; then
    cat "$work/log"
    echo "FAILED: the project does not configure with JUCE in $juce" >&2
    exit 1
fi
if ! grep -q "JUCE_MODULES_DIR:INTERNAL=$juce/modules" "$work/build/CMakeCache.txt"; then
    echo "FAILED: the configuration did not take JUCE from $juce" >&2
    exit 1
fi
# The bundle's build compiles the wrapper from the patched copy in the build tree.
if grep -rqF -- "$juce/modules/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp" "$work/build"; then
    echo "FAILED: the build compiles JUCE's unpatched VST3 wrapper from $juce/modules" >&2
    exit 1
fi
if ! grep -rqF -- "juce-patched/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp" "$work/build"; then
    echo "FAILED: the build does not compile the patched VST3 wrapper" >&2
    exit 1
fi
# The unit tests leave out the host-level and installer tests, and the CPU-baseline rerun has its suites.
if grep -qF -- "tests/host/HostTest.cpp" "$work/build/tests/CMakeFiles/gravelox_tests.dir/build.make"; then
    echo "FAILED: the unit tests take in the host-level tests" >&2
    exit 1
fi
# The same suites as from the real folder.
if ! "$cmake_program" -S "$source_folder" -B "$work/reference" -G "Unix Makefiles" -DGRAVELOX_TESTS=ON \
    > "$work/log" 2>&1; then
    cat "$work/log"
    echo "FAILED: the project does not configure from $source_folder" >&2
    exit 1
fi
baseline_suites() { grep -o -- '--gtest_filter=[^"]*' "$1/tests/CTestTestfile.cmake" | grep -F 'BandEdits' | sort -u; }
if [ -z "$(baseline_suites "$work/reference")" ] ||
    [ "$(baseline_suites "$work/build")" != "$(baseline_suites "$work/reference")" ]; then
    echo "FAILED: the CPU-baseline rerun chooses other suites than from the real folder" >&2
    exit 1
fi
echo "ok: from a folder named \"$(basename "$source_link")\" with JUCE in one named \"$(basename "$juce")\", the patched VST3 wrapper is compiled and the tests are chosen as usual"
