#!/usr/bin/env bash
# data_set_check.sh DATA PROGRAM...: every tool that reads a data set, given
# a folder that is missing or empty (a set named on its command line, or the
# data folder through SDK_SHARED_DATA), stops at once with exit status 1 and
# a message naming that folder, instead of reporting on nothing read.
# DATA is the real data folder, which the set commands read for the rest.
# Each PROGRAM is named by its file. Output goes to a scratch folder, never to
# the source tree, whatever a tool's default.
set -uo pipefail
data=${SDK_SHARED_DATA:-$1}
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
declare -A program
for file in "$@"; do program[$(basename "$file")]=$(realpath "$file"); done

# "set" commands name the folder as FOLDER; "data" commands read it as the
# data folder. OUT is a scratch folder.
commands=$(cat <<'COMMANDS'
set minutiaeval FOLDER
set singularscan FOLDER
set comparcheck FOLDER
set matcheval evaluate FOLDER
set matcheval evaluate --images FOLDER
set matcheval integral FOLDER
set matcheval compare --set FOLDER A.iso B.iso
set recordsize check FOLDER
set recordsize digest FOLDER
set recordsize window FOLDER
set recordsize pairs FOLDER
set enginedigest --check FOLDER
set imagecheck scan FOLDER
set imagecheck digest FOLDER
set facefind FOLDER
set facedetect FOLDER
data knotcheck eyes
data qualityrank exposure
data qualityrank head-pose
data overallrank
data overallrank --off-photo
data overallrank --calls
data overalltrain --out OUT/table.cpp
data overalltrain --evaluate
data posetrain --out OUT
data posetrain --evaluate
data eyestrain --out OUT
data eyestrain --evaluate
data bgshadowtrain --out OUT
data bgshadowtrain --evaluate
data facemasks --derive OUT
data facemasks --evaluate
data facesubspacetrain --out OUT
data facesubspacetrain --evaluate
data headfinder evaluate
data detectortrain --out OUT
data facedetect --evaluate
data facefind --evaluate
data facefind --groups 1
data facefit train --out OUT
data facefit evaluate
data landmarks evaluate
data landmarktrain --out OUT
data dactyracal --out OUT/calibration.cpp
data matcheval evaluate
data matcheval integral
data comparcheck
data recordsize check
COMMANDS
)

mkdir -p "$work/empty" "$work/out" "$work/run"
while read -r kind name words; do
  [ -n "${program[$name]:-}" ] || { echo "FAILED: no program $name given"; failures=$((failures + 1)); continue; }
  for folder in "$work/missing" "$work/empty"; do
    read -r -a args <<<"${words//FOLDER/$folder}"
    args=("${args[@]//OUT/$work/out}")
    if [ "$kind" = set ]; then
      (cd "$work/run" && SDK_SHARED_DATA=$data timeout 60 "${program[$name]}" "${args[@]}") >"$work/log" 2>&1 </dev/null
    else
      (cd "$work/run" && SDK_SHARED_DATA=$folder timeout 60 "${program[$name]}" "${args[@]}") >"$work/log" 2>&1 </dev/null
    fi
    got=$?
    if [ "$got" -ne 1 ] || ! grep -qF "$folder" "$work/log"; then
      echo "FAILED: $name $words on $(basename "$folder") folder $folder exited $got, not 1 naming it"
      tail -3 "$work/log" | sed 's/^/    /'
      failures=$((failures + 1))
    fi
  done
done <<<"$commands"
if [ -n "$(ls -A "$work/out")" ]; then
  echo "FAILED: a tool wrote output without its data: $(ls "$work/out")"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "every tool stops naming a missing or empty data set folder"
exit $((failures > 0))
