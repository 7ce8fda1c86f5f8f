#!/usr/bin/env bash
# Configures the project as a subdirectory of another CMake project, as a user's own build would add it:
# every file the project names must come from its own folders, not from the outer project's.
# Usage: configure-as-subdirectory.sh CMAKE SOURCE_FOLDER GENERATOR
set -u

cmake_program="$1"
source_folder="$2"
generator="$3"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/outer"
cat > "$work/outer/CMakeLists.txt" << OUTER
cmake_minimum_required(VERSION 3.22)
project(OuterProject LANGUAGES C CXX)
add_subdirectory("$source_folder" gravelox)
OUTER

if ! "$cmake_program" -S "$work/outer" -B "$work/build" -G "$generator" -DGRAVELOX_TESTS=ON -DGRAVELOX_BENCH=ON \
    > "$work/log" 2>&1; then
    cat "$work/log"
    echo "FAILED: the project does not configure as a subdirectory" >&2
    exit 1
fi
# Nothing in the generated build may name a file of the outer project but its own CMakeLists.txt.
outside=$(grep -rhoI -- "$work/outer/[^\"; ]*" "$work/build" | sort -u | grep -v "^$work/outer/CMakeLists.txt\$")
if [ -n "$outside" ]; then
    echo "FAILED: the build names files of the outer project:" >&2
    echo "$outside" >&2
    exit 1
fi
echo "ok: configures as a subdirectory, naming only its own files"
