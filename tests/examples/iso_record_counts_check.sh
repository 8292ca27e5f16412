#!/usr/bin/env bash
# iso_record_counts_check.sh BIN DATA: fingerengine_host iso states the
# minutia count of the internal record it converts each print's ISO record
# to; that count must be the one the record's length gives (20 bytes of head
# and 52 a minutia, as Dactyra6T.h states), read apart from the host's own
# reading of the head. The first impression of every finger of FVC2002 DB1_B.
set -uo pipefail
bin=$1
data=${SDK_SHARED_DATA:-$2}
failures=0 prints=0
for image in "$data"/fingerprints/fvc2002/DB1_B/1[0-9][0-9]_1.tif; do
  out=$("$bin/fingerengine_host" iso "$image" 2>&1)
  line=$(grep '^internal record: ' <<<"$out")
  if [[ ! $line =~ ^internal\ record:\ ([0-9]+)\ bytes,\ ([0-9]+)\ minutiae$ ]]; then
    echo "FAILED: $image: no internal-record line"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
    continue
  fi
  bytes=${BASH_REMATCH[1]} count=${BASH_REMATCH[2]}
  prints=$((prints + 1))
  if [ $(((bytes - 20) % 52)) -ne 0 ] || [ "$count" -ne $(((bytes - 20) / 52)) ] || [ "$count" -eq 0 ]; then
    echo "FAILED: $image: internal record of $bytes bytes stated as $count minutiae, not $(((bytes - 20) / 52))"
    failures=$((failures + 1))
  fi
done
[ "$prints" -eq 10 ] || { echo "FAILED: $prints prints of DB1_B read, not 10"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "the internal record's minutia count stated as its length gives it, on $prints prints"
exit $((failures > 0))
