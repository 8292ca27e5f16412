#!/usr/bin/env bash
# failing_status_check.sh BIN DATA: runs each example host in BIN into a status its
# library refuses with, and checks the line it prints: the number as returned,
# then the name and meaning the library's header gives that very number.
# The inputs are made here: a flat grey image no finger or eye can be found
# in, and an image of more pixels than the face finder takes, which the host
# refuses before decoding by its library's limit. The SDK host's demo on the
# flat prints names each failing step once and counts them, also when an
# image is missing or refused, or a probe of real prints cannot be made.
set -uo pipefail
bin=$1
data=${SDK_SHARED_DATA:-$2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect EXIT TEXT HOST ARGS...: the host exits with EXIT and prints TEXT
# (a fixed string) on stdout or stderr.
expect() {
  local code=$1 text=$2
  shift 2
  "$bin/$@" >"$work/out" 2>&1
  local got=$?
  if [ "$got" -ne "$code" ] || ! grep -qF -- "$text" "$work/out"; then
    echo "FAILED: $* exited $got (expected $code) without printing: $text"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
}

# A 64 x 64 grey image of one level, as PGM and as an uncompressed TIFF (the
# SDK host reads its set's .tif files).
{ printf 'P5\n64 64\n255\n'; head -c 4096 /dev/zero | tr '\0' '\200'; } >"$work/flat.pgm"
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
entry() { le16 "$1"; le16 "$2"; le32 1; if [ "$2" = 3 ]; then le16 "$3"; le16 0; else le32 "$3"; fi; }
mkdir "$work/set"
{
  printf 'II*\0'; le32 8; le16 9
  entry 256 3 64; entry 257 3 64; entry 258 3 8; entry 259 3 1; entry 262 3 1
  entry 273 4 122; entry 277 3 1; entry 278 3 64; entry 279 4 4096; le32 0
  head -c 4096 /dev/zero | tr '\0' '\200'
} >"$work/set/101_1.tif"
cp "$work/set/101_1.tif" "$work/set/101_2.tif"
cp "$work/set/101_1.tif" "$work/set/102_1.tif"
# 8193 x 8193 pixels, one more row and column than the finder's 2^26 limit
# allows; a sparse file of zeros. The host reads image files with that limit,
# so the file is refused before its pixels are allocated, by a message naming
# the limit, and never reaches the library.
printf 'P5\n8193 8193\n255\n' >"$work/large.pgm"
truncate -s $(($(stat -c %s "$work/large.pgm") + 8193 * 8193)) "$work/large.pgm"

expect 1 "code 5 (an eye coordinate that is not a number above 0)" \
  facequality_host repair descreen "$work/flat.pgm" -5 40 40 40 "$work/repaired.png"
expect 1 "status -3 DY6T_FAILED (processing, decoding, conversion or matching failed)" \
  fingerengine_host iso "$work/flat.pgm"
expect 1 "0xCA030002 HVN_CLASSIFICATION_FAILED (pattern classification failed; for a container (classified first), also for some resolutions outside 101..1001 dpi)" \
  fingersdk_host demo "$work/set"
expect 1 "large.pgm: 8193 x 8193 image: more than the limit of 67108864 pixels" \
  facefinder_host find "$work/large.pgm" "$work/faces.png"

# The SDK host's demo on prints without a finger: 201, a format the SDK only
# reads, is named so whatever the image, not reported as a failed step; every
# step that fails prints its status once, and the count says as many.
"$bin/fingersdk_host" demo "$work/set" >"$work/out" 2>&1
grep -qxF "format 201 (buffer 13028 bytes): read only, not created" "$work/out" ||
  { echo "FAILED: the demo did not name 201 read only"; sed 's/^/    /' "$work/out"; failures=$((failures + 1)); }
statuses=$(grep -cE ': 0x[0-9A-F]{8} ' "$work/out")
grep -qxF "$statuses steps failed" "$work/out" ||
  { echo "FAILED: the demo printed $statuses failing statuses, not counted so"; sed 's/^/    /' "$work/out"; failures=$((failures + 1)); }

# An image of the set missing, or cut short so that the reader refuses it,
# is a failed step of its own: the demo still ends with the count, which
# holds it (once) beside every status printed.
mkdir "$work/missing" "$work/refused"
cp "$work/set/101_1.tif" "$work/set/101_2.tif" "$work/missing/"
cp "$work/set/101_1.tif" "$work/set/101_2.tif" "$work/refused/"
head -c 200 "$work/set/101_1.tif" >"$work/refused/102_1.tif"
for set in missing refused; do
  "$bin/fingersdk_host" demo "$work/$set" >"$work/out" 2>&1
  got=$?
  steps=$(($(grep -cE ': 0x[0-9A-F]{8} ' "$work/out") + $(grep -c '^image 102_1.tif: ' "$work/out")))
  if [ "$got" -ne 1 ] || ! grep -q '^image 102_1.tif: ' "$work/out" || [ "$(tail -1 "$work/out")" != "$steps steps failed" ]; then
    echo "FAILED: the demo with 102_1.tif $set exited $got, not 1 ending with the count of its $steps failed steps"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
done

# Real prints 101_1 and 102_1 of FVC2002 DB1_B with the flat image as 101_2:
# the probe of 101_2 cannot be made, one failed step; the reference then goes
# with 102_1, which is verified against it, not failed against none.
mkdir "$work/probe"
cp "$data/fingerprints/fvc2002/DB1_B/101_1.tif" "$data/fingerprints/fvc2002/DB1_B/102_1.tif" "$work/probe/"
cp "$work/set/101_1.tif" "$work/probe/101_2.tif"
"$bin/fingersdk_host" demo "$work/probe" >"$work/out" 2>&1
got=$?
if [ "$got" -ne 1 ] || ! grep -q '^102_1: score ' "$work/out" || [ "$(tail -1 "$work/out")" != "1 step failed" ]; then
  echo "FAILED: the demo with 101_2 flat exited $got, not 1 with 102_1 verified and its one failed step counted"
  sed 's/^/    /' "$work/out"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "every host printed its failing status as its header gives it"
exit $((failures > 0))
