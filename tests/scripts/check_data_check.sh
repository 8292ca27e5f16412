#!/usr/bin/env bash
# check_data_check.sh ROOT DATA: scripts/check-data of the project at ROOT
# passes the real data folder DATA and stops (exit 1) on a folder without the
# data or with a part missing, naming the missing file, the source of the
# folder it looked in (its argument, SDK_SHARED_DATA, the default beside the
# checkout or the build's CMake setting) and the setting to change.
set -uo pipefail
root=$1
data=${SDK_SHARED_DATA:-$2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect EXIT PATTERN... -- COMMAND...: COMMAND exits with EXIT and its output
# holds every PATTERN (fixed strings).
expect() {
  local code=$1 patterns=()
  shift
  while [ "$1" != -- ]; do patterns+=("$1"); shift; done
  shift
  "$@" >"$work/out" 2>&1
  local got=$? p
  [ "$got" -eq "$code" ] || { echo "FAILED: $* exited $got, expected $code"; sed 's/^/    /' "$work/out"; failures=$((failures + 1)); return; }
  for p in "${patterns[@]}"; do
    grep -qF -- "$p" "$work/out" || { echo "FAILED: $* did not print: $p"; sed 's/^/    /' "$work/out"; failures=$((failures + 1)); }
  done
}

check=$root/scripts/check-data
empty=$work/empty
mkdir "$empty"
# The whole set but the UMIST faces (an item late in the list), and the
# fingerprint part alone.
mkdir -p "$work/no-umist/faces" "$work/fingers-only"
for part in "$data"/*; do [ "${part##*/}" = faces ] || ln -s "$part" "$work/no-umist/"; done
for part in "$data"/faces/*; do [ "${part##*/}" = umist ] || ln -s "$part" "$work/no-umist/faces/"; done
ln -s "$data/fingerprints" "$work/fingers-only/"

expect 0 "shared data: $data" -- "$check" "$data"
expect 1 "$empty/fingerprints/fvc2002/DB1_B/101_1.tif is not there" "the folder given on the command line" \
  -- "$check" "$empty"
expect 1 "$work/no-umist/faces/umist is not there" -- "$check" "$work/no-umist"
expect 1 "$work/fingers-only/templates/iso19794p2v2005-sample.dat is not there" -- "$check" "$work/fingers-only"
# The argument wins over SDK_SHARED_DATA.
expect 1 "$empty/fingerprints" -- env SDK_SHARED_DATA="$data" "$check" "$empty"
expect 1 "$empty/fingerprints/fvc2002/DB1_B/101_1.tif is not there" "the folder SDK_SHARED_DATA names" \
  "Set SDK_SHARED_DATA to the folder" -- env SDK_SHARED_DATA="$empty" "$check"
expect 0 "shared data: $data" -- env SDK_SHARED_DATA="$data" "$check"
expect 1 "$empty/fingerprints/fvc2002/DB1_B/101_1.tif is not there" "CMake setting SDK_SHARED_DATA_DIR" \
  "-DSDK_SHARED_DATA_DIR=FOLDER" -- "$check" --from cmake "$empty"
expect 2 "usage:" -- "$check" --from elsewhere "$empty"
# The setting without its folder is no setting: checking SDK_SHARED_DATA or
# the default in its place would pass a build that has none.
expect 2 "usage:" -- env SDK_SHARED_DATA="$data" "$check" --from cmake
expect 2 "usage:" -- env -u SDK_SHARED_DATA "$check" --from cmake
expect 2 "usage:" -- "$check" --build

# A build's folder: SDK_SHARED_DATA, else the folder the build was configured
# with, else the default its first configure takes. Unsetting SDK_SHARED_DATA
# gives the configured folder, and the advice says so.
mkdir "$work/build-data" "$work/build-empty" "$work/build-new"
echo "SDK_SHARED_DATA_DIR:PATH=$data" >"$work/build-data/CMakeCache.txt"
echo "SDK_SHARED_DATA_DIR:PATH=$empty" >"$work/build-empty/CMakeCache.txt"
expect 0 "shared data: $data" -- env -u SDK_SHARED_DATA "$check" --build "$work/build-data"
expect 1 "$empty/fingerprints/fvc2002/DB1_B/101_1.tif is not there" "the folder SDK_SHARED_DATA names" \
  "unset it to use $data, the folder the build in $work/build-data was configured with" \
  -- env SDK_SHARED_DATA="$empty" "$check" --build "$work/build-data"
expect 0 "shared data: $data" -- env SDK_SHARED_DATA="$data" "$check" --build "$work/build-empty"
expect 1 "$empty/fingerprints/fvc2002/DB1_B/101_1.tif is not there" "CMake setting SDK_SHARED_DATA_DIR" \
  "-DSDK_SHARED_DATA_DIR=FOLDER" -- env -u SDK_SHARED_DATA "$check" --build "$work/build-empty"
# Not configured yet: as without a build.
expect 1 "$empty/fingerprints/fvc2002/DB1_B/101_1.tif is not there" "the folder SDK_SHARED_DATA names" \
  "unset it to use $(cd "$root/.." && pwd)/shared/data" -- env SDK_SHARED_DATA="$empty" "$check" --build "$work/build-new"

# The default, shared/data beside the project folder: a copy of the script in
# a project folder of its own, first without the data beside it, then with.
mkdir -p "$work/project/scripts" "$work/shared"
cp "$check" "$work/project/scripts/"
expect 1 "$work/shared/data/fingerprints/fvc2002/DB1_B/101_1.tif is not there" "the default" \
  "Put it at $work/shared/data" -- env -u SDK_SHARED_DATA "$work/project/scripts/check-data"
ln -s "$data" "$work/shared/data"
expect 0 "shared data: ../shared/data" -- env -u SDK_SHARED_DATA "$work/project/scripts/check-data"

[ "$failures" -eq 0 ] && echo "check-data passes the data and names what is missing, where it looked and why"
exit $((failures > 0))
