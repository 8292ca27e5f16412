#!/usr/bin/env bash
# set_resolution_check.sh DATA MINUTIAEVAL RECORDSIZE: the fingerprint tools
# that tell a set's resolution by its folder's name say which they read each
# set at and why, take the one given instead, and keep FVC2002's: a folder
# named DB2_* (also written with a trailing slash) is 569 dpi, others 500.
# Sets of one print each, copied from FVC2002 DB1_B and DB2_B.
set -uo pipefail
data=${SDK_SHARED_DATA:-$1}
minutiaeval=$(realpath "$2") recordsize=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for set in DB1_B DB2_B; do
  mkdir "$work/$set"
  cp "$data/fingerprints/fvc2002/$set/101_1.tif" "$data/fingerprints/fvc2002/$set/101_1.iso" "$work/$set/"
done
cd "$work" || exit 1

# expect WHAT FILE LINE...: FILE holds each LINE (a whole line).
expect() {
  local what=$1 file=$2 line
  shift 2
  for line in "$@"; do
    grep -qxF -- "$line" "$file" && continue
    echo "FAILED: $what does not print: $line"
    sed 's/^/    /' "$file"
    failures=$((failures + 1))
  done
}

"$minutiaeval" DB2_B/ DB1_B >out 2>&1
expect "minutiaeval DB2_B/ DB1_B" out \
  "DB2_B: read at 569 dpi (a folder named DB2_*; --dpi D for another)" \
  "DB1_B: read at 500 dpi (the default; --dpi D for another)"
grep -qE '^DB2_B found8=[0-9.]+ counts=[0-9.]+/[0-9.]+ dpi=569$' out ||
  { echo "FAILED: minutiaeval's DB2_B summary does not end dpi=569"; failures=$((failures + 1)); }
"$minutiaeval" --dpi 500 DB2_B >out 2>&1
expect "minutiaeval --dpi 500 DB2_B" out "DB2_B: read at 500 dpi (given by --dpi)"

# The records' stated image shows the resolution the print was read at: the
# DB2_B print (296 x 560) is resampled from 569 to 500 dpi (260 x 492), and
# stays as it is when given as 500 dpi.
"$recordsize" digest DB2_B/ >out 2>err
expect "recordsize digest DB2_B/ (standard error)" err \
  "DB2_B: read at 569 dpi (a folder named DB2_*; --source-dpi D for another)"
grep -q '^DB2_B/101_1@260x492 sdk101 ' out ||
  { echo "FAILED: recordsize read DB2_B/ at other than 569 dpi"; head -2 out | sed 's/^/    /'; failures=$((failures + 1)); }
"$recordsize" digest --source-dpi 500 DB2_B >out 2>err
expect "recordsize digest --source-dpi 500 DB2_B (standard error)" err "DB2_B: read at 500 dpi (given by --source-dpi)"
grep -q '^DB2_B/101_1@296x560 sdk101 ' out ||
  { echo "FAILED: recordsize --source-dpi 500 read DB2_B at other than 500 dpi"; head -2 out | sed 's/^/    /'; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "each set read at the resolution printed: DB2_* 569 dpi, others 500, or the one given"
exit $((failures > 0))
