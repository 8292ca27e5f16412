#!/usr/bin/env bash
# configure_data_check.sh ROOT CMAKE GENERATOR DATA: configuring the project
# at ROOT with the tests against a folder without the data stops, naming the
# missing file and where the folder came from, with the advice that fits it:
# a folder given with -D is the CMake setting SDK_SHARED_DATA_DIR, to be
# given again; one taken from SDK_SHARED_DATA is that variable's, to be set
# again or unset, and the message names the folder unsetting gives. A configure
# that stops so keeps no folder that the next one would be held to; one that
# finds the data keeps its folder, and a later SDK_SHARED_DATA that names
# another is told to be ignored. Only the compilers are probed before the
# check, so a configure that stops takes a second or two; the one that finds
# the data runs in full.
set -uo pipefail
root=$1
cmake=$2
generator=$3
data=${SDK_SHARED_DATA:-$4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"
failures=0

# configure DATA TEXT... [-- CMAKE-ARG...]: a configure in a fresh build
# folder with SDK_SHARED_DATA set to DATA (unset when empty) fails, naming
# the missing file and saying every TEXT; a TEXT starting with ! must not be
# said.
beside="$(cd "$root/.." && pwd)/shared/data"
configure() {
  local environment=$1 build texts=() text
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do texts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  build=$(mktemp -d "$work/build.XXXX")
  if [ -n "$environment" ]; then
    SDK_SHARED_DATA=$environment "$cmake" -S "$root" -B "$build" -G "$generator" -DBUILD_TESTING=ON "$@"
  else
    env -u SDK_SHARED_DATA "$cmake" -S "$root" -B "$build" -G "$generator" -DBUILD_TESTING=ON "$@"
  fi >"$work/out" 2>&1
  local got=$?
  # CMake wraps the message: compare it as one line.
  tr -s ' \n' ' ' <"$work/out" >"$work/flat"
  for text in "$work/empty/fingerprints/fvc2002/DB1_B/101_1.tif is not there" "${texts[@]}"; do
    local said=yes
    grep -qF -- "${text#!}" "$work/flat" || said=no
    if [ "$got" -eq 0 ] || { [ "${text:0:1}" = "!" ] && [ $said = yes ]; } || { [ "${text:0:1}" != "!" ] && [ $said = no ]; }; then
      echo "FAILED: configure with SDK_SHARED_DATA='$environment' $* exited $got, and $([ $said = yes ] && echo said || echo did not say): ${text#!}"
      sed 's/^/    /' "$work/out"
      failures=$((failures + 1))
      return
    fi
  done
}

configure "" "CMake setting SDK_SHARED_DATA_DIR" "-DSDK_SHARED_DATA_DIR=FOLDER" "It was given with -D" \
  -- -DSDK_SHARED_DATA_DIR="$work/empty"
# Given with -D while SDK_SHARED_DATA names the data: still the setting's.
configure "$data" "CMake setting SDK_SHARED_DATA_DIR" "-DSDK_SHARED_DATA_DIR=FOLDER" "!the folder SDK_SHARED_DATA names" \
  -- -DSDK_SHARED_DATA_DIR="$work/empty"
configure "$work/empty" "is the folder SDK_SHARED_DATA names" "Set SDK_SHARED_DATA to the folder that holds it" \
  "unset it to use $beside" "!CMake setting SDK_SHARED_DATA_DIR" "!Configure again with"

# step EXIT DATA TEXT [CMAKE-ARG...]: a configure of one build folder, kept
# from step to step, with SDK_SHARED_DATA set to DATA, exits with EXIT and
# prints TEXT, and the setting it leaves in the cache is then checked.
build=$work/kept
step() {
  local code=$1 environment=$2 text=$3
  shift 3
  SDK_SHARED_DATA=$environment "$cmake" -S "$root" -B "$build" -G "$generator" -DBUILD_TESTING=ON "$@" >"$work/out" 2>&1
  local got=$?
  tr -s ' \n' ' ' <"$work/out" >"$work/flat"
  if [ "$got" -ne "$code" ] || ! grep -qF -- "$text" "$work/flat"; then
    echo "FAILED: configure with SDK_SHARED_DATA=$environment $* exited $got, not $code with: $text"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
}
kept() {
  local setting
  setting=$(sed -n 's/^SDK_SHARED_DATA_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ "$setting" = "$1" ] || { echo "FAILED: the build folder keeps '$setting', not '$1'"; failures=$((failures + 1)); }
}
mkdir "$work/empty2" "$work/elsewhere"
ln -s "$data" "$work/elsewhere/data"
# A stopped first configure pins nothing: the next reads SDK_SHARED_DATA anew.
step 1 "$work/empty" "keeps no data folder: its next configure takes SDK_SHARED_DATA again"
kept ""
step 1 "$work/empty2" "$work/empty2/fingerprints/fvc2002/DB1_B/101_1.tif is not there"
step 0 "$data" "Build files have been written"
kept "$data"
# Once found, the folder stays: another SDK_SHARED_DATA is told to be
# ignored, and a -D without the data leaves the folder as it was.
step 1 "$work/elsewhere/data" "SDK_SHARED_DATA ($work/elsewhere/data) is not read" -DSDK_SHARED_DATA_DIR="$work/empty"
kept "$data"
step 1 "$data" "keeps $data, where its last configure found the data" -DSDK_SHARED_DATA_DIR="$work/empty2"
kept "$data"

[ "$failures" -eq 0 ] && echo "configure names the missing file, its setting and where the setting came from, and keeps only a folder it found the data in"
exit $((failures > 0))
