#!/usr/bin/env bash
# net_c_tools_check.sh DATA OVERALLTRAIN OVERALLRANK: the overall networks'
# trainer and overallrank --calls, run from a folder outside the source tree,
# find net C's start there by default, check a start before measuring (a
# missing one "cannot read", one of the wrong size or with a word that is not
# a number, a hold without one), and overallrank's summary rows count each
# placement of the eyes they name.
set -uo pipefail
data=${SDK_SHARED_DATA:-$1}
overalltrain=$(realpath "$2") overallrank=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
cd "$work" || exit 1

# expect CODE TEXT COMMAND...: within 20 s (before any photo is measured),
# the command exits CODE printing TEXT (a fixed string).
expect() {
  local code=$1 text=$2
  shift 2
  timeout 20 "$@" >log 2>&1 </dev/null
  local got=$?
  if [ "$got" -ne "$code" ] || ! grep -qF -- "$text" log; then
    echo "FAILED: $(basename "$1") ${*:2} exited $got (expected $code) without printing: $text"
    tail -3 log | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}
echo "1 2 3" >short.txt
printf '# a start\n1 2 x\n' >word.txt
# The default start is read, then the data folder looked at.
expect 1 "no data folder $work/no-data" "$overalltrain" --data "$work/no-data"
expect 1 "cannot read $work/none.txt" "$overalltrain" --data "$data" --start "$work/none.txt"
expect 1 "short.txt holds 3 values, not net C's 141" "$overalltrain" --data "$data" --start short.txt
expect 2 "need one (--start FILE)" "$overalltrain" --data "$data" --start '' --keep 5
expect 1 "word.txt holds a word that is not a number: 1 2 x" "$overalltrain" --data "$data" --start word.txt
expect 1 "cannot read $work/none.txt" "$overallrank" --calls --data "$data" --before "$work/none.txt"
# overallrank reads a start as overalltrain does (NetCStart.h).
expect 1 "short.txt: not the 141 values of net C" "$overallrank" --calls --data "$data" --before short.txt
expect 1 "word.txt: not the 141 values of net C" "$overallrank" --calls --data "$data" --before word.txt

# One photo measured in both calls, with the default table before.
if ! "$overallrank" --calls --photos 1 --no-degradations --data "$data" --save calls >out 2>&1; then
  echo "FAILED: overallrank --calls from $work"
  tail -3 out | sed 's/^/    /'
  exit 1
fi
# Every copy given the inputs of the black copy (entry 2 of each call), which
# scores below the true eyes (entry 0), but for the first eye at x = W + 10
# (entry 16) and the eyes spanning the photo half-way down (entry 23), given
# the true eyes' inputs.
awk 'NR == 1 { entries = $NF; print; next }
     NR == 2 { print; next }
     { k = (NR - 3) % entries; line[k] = $0
       if (k == entries - 1) {
         for (i = 0; i < entries; ++i) print (i == 0 || i == 16 || i == 23 ? line[0] : line[2])
       } }' calls >placed
"$overallrank" --calls --no-degradations --load placed --list >out 2>&1
for row in "either eye at x = W + 10: at or above the true eyes" "eyes spanning x = 1 to W - 1, 2 heights: at or above"; do
  pattern=$(printf '%s' "$row" | sed 's/[][\.*^$+?(){}|]/\\&/g')
  grep -qE "^$pattern +1 -> 1 of 2 +1 -> 1 of 2 *$" out ||
    { echo "FAILED: overallrank --calls row \"$row\" does not read 1 of 2 in each call"; grep -F "$row" out | sed 's/^/    /'; failures=$((failures + 1)); }
done
grep -qE "^eyes far outside \(5000,5000\)-\(5100,5000\): at or above +0 -> 0 of 1 +0 -> 0 of 1 *$" out ||
  { echo "FAILED: overallrank --calls counts a far placement placed below the true eyes"; failures=$((failures + 1)); }
# The copies given the true eyes' inputs are the ones named so.
grep -F "; first eye at x = W + 10 " out | grep -qF "; eyes spanning x = 1 to W - 1 half-way down " ||
  { echo "FAILED: entries 16 and 23 are not the placements the test means"; grep -F "eyes apart" out | sed 's/^/    /'; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "net C's start found from elsewhere and checked first; each placement counted"
exit $((failures > 0))
