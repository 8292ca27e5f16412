#!/usr/bin/env bash
# usage_check.sh ROOT DATA: every script of ROOT/scripts refuses a malformed
# command line with its usage (exit 2) before it checks, builds or runs
# anything, and a well-formed line of the same script goes on. The scripts
# run as copies in a project folder of their own whose build and run
# commands (cmake, xvfb-run, the first example host) are stand-ins that stop
# the script with exit 3: "went on" is exit 3 for a script that builds or
# runs, and check-data's own answer (0 on the real data) for check-data.
set -uo pipefail
root=$1
data=${SDK_SHARED_DATA:-$2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

project=$work/project
mkdir -p "$project/scripts" "$project/fuzz" "$project/build/examples" "$work/bin" "$work/built"
cp "$root"/scripts/* "$project/scripts/"
: >"$project/fuzz/facequality_indane.cpp"
for program in cmake xvfb-run "$project/build/examples/facequality_host"; do
  case $program in /*) stand_in=$program ;; *) stand_in=$work/bin/$program ;; esac
  printf '#!/bin/sh\necho "%s ran"\nexit 3\n' "$(basename "$program")" >"$stand_in"
  chmod +x "$stand_in"
done
# The build the scripts default to, and another, both configured with the data.
echo "SDK_SHARED_DATA_DIR:PATH=$data" >"$project/build/CMakeCache.txt"
echo "SDK_SHARED_DATA_DIR:PATH=$data" >"$work/built/CMakeCache.txt"

# One line per case: the exit expected, the script, its arguments. DATA and
# BUILD stand for the data folder and the configured build folder, EMPTY for
# an empty argument.
cases=$(cat <<'CASES'
0 check-data DATA
0 check-data --from cmake DATA
0 check-data --build BUILD
2 check-data DATA DATA
2 check-data DATA --from cmake
2 check-data --from
2 check-data --from cmake
2 check-data --from elsewhere DATA
2 check-data --from cmake DATA extra
2 check-data --build
2 check-data --build BUILD extra
2 check-data --build BUILD --from cmake
2 check-data --help
2 check-data -x DATA
3 fuzz
3 fuzz 10
3 fuzz 10 facequality_indane
2 fuzz ten
2 fuzz -5
2 fuzz EMPTY
2 fuzz --help
2 fuzz 10 nosuchtarget
2 fuzz 10 facequality_indane nosuchtarget
2 fuzz 10 ../fuzz/facequality_indane
2 fuzz 10 EMPTY
3 test
2 test -R facefinder
2 test --help
3 run-examples
2 run-examples extra
3 build
2 build -j4
2 bootstrap extra
2 install-deps extra
CASES
)

while read -r code script words; do
  read -r -a given <<<"$words"
  args=()
  for word in "${given[@]}"; do
    case $word in
      DATA) args+=("$data") ;;
      BUILD) args+=("$work/built") ;;
      EMPTY) args+=("") ;;
      *) args+=("$word") ;;
    esac
  done
  (cd "$work" && PATH=$work/bin:$PATH env -u SDK_SHARED_DATA "$project/scripts/$script" "${args[@]}") \
    >"$work/out" 2>&1 </dev/null
  got=$?
  # A refusal says what the script takes (or which target it lacks) and
  # starts nothing.
  if [ "$got" -ne "$code" ] ||
     { [ "$code" -eq 2 ] && { ! grep -q -E '^(usage:|no fuzz target)' "$work/out" || grep -q ' ran$' "$work/out"; }; }; then
    echo "FAILED: scripts/$script $words exited $got, not $code"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
done <<<"$cases"

[ "$failures" -eq 0 ] && echo "every script refuses a malformed command line with its usage and goes on with a good one"
exit $((failures > 0))
