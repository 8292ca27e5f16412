#!/usr/bin/env bash
# configure_data_check.sh ROOT CMAKE GENERATOR: configuring the project at
# ROOT with the tests against a folder without the data stops, naming the
# missing file and the CMake setting SDK_SHARED_DATA_DIR, and says whether
# the setting was given with -D or taken from SDK_SHARED_DATA (a build folder
# reads that only at its first configure). Only the compilers are probed
# before the check, so each configure takes a second or two.
set -uo pipefail
root=$1
cmake=$2
generator=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"
failures=0

# configure ORIGIN DATA [CMAKE-ARG...]: a configure in a fresh build folder
# with SDK_SHARED_DATA set to DATA (unset when empty) fails with the setting's
# name and ORIGIN in its message.
configure() {
  local origin=$1 environment=$2 build
  shift 2
  build=$(mktemp -d "$work/build.XXXX")
  if [ -n "$environment" ]; then
    SDK_SHARED_DATA=$environment "$cmake" -S "$root" -B "$build" -G "$generator" -DBUILD_TESTING=ON "$@"
  else
    env -u SDK_SHARED_DATA "$cmake" -S "$root" -B "$build" -G "$generator" -DBUILD_TESTING=ON "$@"
  fi >"$work/out" 2>&1
  local got=$?
  # CMake wraps the message: compare it as one line.
  tr -s ' \n' ' ' <"$work/out" >"$work/flat"
  for text in "$work/empty/fingerprints/fvc2002/DB1_B/101_1.tif is not there" "CMake setting SDK_SHARED_DATA_DIR" \
              "-DSDK_SHARED_DATA_DIR=FOLDER" "$origin"; do
    if [ "$got" -eq 0 ] || ! grep -qF -- "$text" "$work/flat"; then
      echo "FAILED: configure with $* exited $got without saying: $text"
      sed 's/^/    /' "$work/out"
      failures=$((failures + 1))
      return
    fi
  done
}

configure "It was given with -D" "" -DSDK_SHARED_DATA_DIR="$work/empty"
configure "It was taken from SDK_SHARED_DATA" "$work/empty"

[ "$failures" -eq 0 ] && echo "configure names the missing file, its setting and where the setting came from"
exit $((failures > 0))
