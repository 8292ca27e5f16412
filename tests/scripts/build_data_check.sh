#!/usr/bin/env bash
# build_data_check.sh ROOT DATA: the scripts that run a build's tests and its
# example hosts (scripts/test, scripts/run-examples) check and use the folder
# the tests read: SDK_SHARED_DATA, else the folder ./build was configured
# with, else ../shared/data. They run here as copies in a project folder of
# their own, with a build folder that holds only its CMakeCache.txt, and
# stand-ins for the build and the programs they start that print the data
# folder they were handed and stop the run.
set -uo pipefail
root=$1
data=${SDK_SHARED_DATA:-$2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

project=$work/project
mkdir -p "$project/scripts" "$project/build/examples" "$work/bin" "$work/elsewhere" "$work/empty"
cp "$root/scripts/test" "$root/scripts/run-examples" "$root/scripts/check-data" "$root/scripts/shared-data.sh" \
  "$project/scripts/"
# Another name for the data, so that the folder used tells which setting chose it.
ln -s "$data" "$work/elsewhere/data"
stand_in() {
  printf '#!/bin/sh\necho "%s ran with SDK_SHARED_DATA=${SDK_SHARED_DATA:-}"\nexit 3\n' "$2" >"$1"
  chmod +x "$1"
}
stand_in "$project/build/examples/facequality_host" "the first host"
stand_in "$work/bin/xvfb-run" "the test run"
printf '#!/bin/sh\n' >"$project/scripts/build"
chmod +x "$project/scripts/build"

# run EXIT TEXT CONFIGURED ENVIRONMENT SCRIPT: SCRIPT, with the build
# configured with CONFIGURED (not configured when empty) and SDK_SHARED_DATA
# set to ENVIRONMENT (unset when empty), exits with EXIT and prints TEXT.
run() {
  local code=$1 text=$2 configured=$3 environment=$4 script=$5
  if [ -n "$configured" ]; then
    echo "SDK_SHARED_DATA_DIR:PATH=$configured" >"$project/build/CMakeCache.txt"
  else
    rm -f "$project/build/CMakeCache.txt"
  fi
  if [ -n "$environment" ]; then
    PATH=$work/bin:$PATH SDK_SHARED_DATA=$environment "$project/scripts/$script"
  else
    PATH=$work/bin:$PATH env -u SDK_SHARED_DATA "$project/scripts/$script"
  fi >"$work/out" 2>&1
  local got=$?
  if [ "$got" -ne "$code" ] || ! grep -qF -- "$text" "$work/out"; then
    echo "FAILED: $script (configured with '$configured', SDK_SHARED_DATA '$environment') exited $got, not $code with: $text"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
}

for script in run-examples test; do
  # The folder a new shell reaches the build by: its own setting.
  run 3 "shared data: $data" "$data" "" "$script"
  # SDK_SHARED_DATA comes first, and the advice on a bad one names the
  # build's folder as what unsetting it gives.
  run 3 "shared data: $work/elsewhere/data" "$data" "$work/elsewhere/data" "$script"
  run 1 "unset it to use $data, the folder the build in build was configured with" "$data" "$work/empty" "$script"
  # A bad build setting is named as such, not passed over for the default.
  run 1 "CMake setting SDK_SHARED_DATA_DIR" "$work/empty" "" "$script"
  # Not configured yet: the default beside the project, which its first
  # configure takes.
  run 1 "$work/shared/data/fingerprints/fvc2002/DB1_B/101_1.tif is not there" "" "" "$script"
done
# The hosts are handed that folder.
run 3 "the first host ran with SDK_SHARED_DATA=$data" "$data" "" run-examples
run 3 "the first host ran with SDK_SHARED_DATA=$work/elsewhere/data" "$data" "$work/elsewhere/data" run-examples
mkdir "$work/shared"
ln -s "$data" "$work/shared/data"
run 3 "the first host ran with SDK_SHARED_DATA=../shared/data" "" "" run-examples

[ "$failures" -eq 0 ] && echo "the test and example runs check and use the folder the build's tests read"
exit $((failures > 0))
