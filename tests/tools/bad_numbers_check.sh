#!/usr/bin/env bash
# bad_numbers_check.sh DATA PROGRAM...: a number on a tool's command line that
# is not a whole number of its option's range (or a real number, or a
# coordinate, where the option takes one) is a usage error: the tool exits 2
# with its usage before any work, never reading "500abc" as 500, " 500" as
# 500, "5e2" as 5 or 500, or an empty argument as 0.
# Each PROGRAM is named by its file; output goes to a scratch folder.
set -uo pipefail
data=${SDK_SHARED_DATA:-$1}
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
declare -A program
for file in "$@"; do program[${file##*/}]=$(realpath "$file"); done
set=$data/fingerprints/fvc2002/DB1_B
print=$set/101_1.tif
photo=$data/faces/mtfl/AFLW/0001-image20056.jpg

# KIND is whole (edge: with more values), real or coordinate; N marks the
# number.
commands=$(cat <<COMMANDS
edge minutiaeval --dpi N $set
whole recordsize check --dpi 500,N $set
whole recordsize digest --source-dpi N $set
whole singularscan --dpi N $set
whole singularscan --poison N $set
real singularscan --scale N $set
whole planedump --dpi N $print $work/out
whole planedump --level N $print $work/out
real planedump --scale N $print $work/out
whole matcheval evaluate --images --dpi N $set
whole matcheval evaluate --images --format N $set
whole imagecheck read $print N
whole motionblur --type N $photo 56 43 101 58
coordinate motionblur $photo 56 N 101 58
whole degrade --index N blur-heavy $photo 56 43 101 58 $work/out/x.png
whole degrade --seed N blur-heavy $photo 56 43 101 58 $work/out/x.png
coordinate degrade blur-heavy $photo 56 43 N 58 $work/out/x.png
coordinate facewarp $photo N 43 101 58 $work/out/x.png
coordinate posetrain --show $photo 56 43 101 N
whole posetrain --photos N --evaluate
whole eyestrain --photos N --evaluate
whole bgshadowtrain --jobs N --evaluate
whole knotcheck --photos N head-pose
whole qualityrank --photos N exposure
whole qualityrank --enlarge N exposure
whole qualityrank --overall-photos N --overall
whole overallrank --photos N
whole overallrank --jobs N
whole overallrank --off-photo --size 250xN
real overallrank --calls --eyes 12-N
edge overalltrain --seed N --evaluate
real overalltrain --margin N --evaluate
whole facedetect --threads N --evaluate
whole facedetect --min-yaw N --evaluate
edge facefind --mode N --evaluate
whole facefind --set 0=N --evaluate
whole facefind --groups N
whole detectortrain --rounds N
real detectortrain --cascade-keep N
whole landmarktrain --epochs N
real landmarktrain --slope N
whole facefit train --keep N
whole facefit draw $photo 56 43 101 58 80 70 80 80 N 85 70 95 80 100 90 95 $work/out/x.png
whole facemasks --png $work/out --line N
whole facesubspacetrain --jobs N --evaluate
whole headfinder evaluate --limit N
whole headfinder draw $photo $work/out/x.png --zoom N
whole landmarks evaluate --limit N
whole landmarks draw $photo 10 10 N 200 0 $work/out/x.png
COMMANDS
)
whole=("500abc" " 500" "5e2" "")
# The reader is shared: a fraction and a number past 64 bits on a few options.
edge=("1.5" "99999999999999999999" "500abc" " 500" "5e2" "")
real=("0.5abc" " 0.5" "" "nan" "1e999")
coordinate=("56abc" " 56" "" "1e999")

mkdir -p "$work/out" "$work/run"
while read -r kind name words; do
  [ -n "${program[$name]:-}" ] || { echo "FAILED: no program $name given"; failures=$((failures + 1)); continue; }
  declare -n bad=$kind
  for value in "${bad[@]}"; do
    read -r -a args <<<"$words"
    for k in "${!args[@]}"; do args[k]=${args[k]/#N/$value}; args[k]=${args[k]/%N/$value}; done
    (cd "$work/run" && SDK_SHARED_DATA=$data timeout 20 "${program[$name]}" "${args[@]}") >"$work/log" 2>&1 </dev/null
    got=$?
    if [ "$got" -ne 2 ] || ! grep -qi usage "$work/log"; then
      echo "FAILED: $name $words with N='$value' exited $got, not 2 with the usage"
      tail -3 "$work/log" | sed 's/^/    /'
      failures=$((failures + 1))
    fi
  done
  unset -n bad
done <<<"$commands"
if [ -n "$(ls -A "$work/out")" ]; then
  echo "FAILED: a tool wrote output from a bad number: $(ls "$work/out")"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "every tool refuses a number that is not one of its range as a usage error"
exit $((failures > 0))
