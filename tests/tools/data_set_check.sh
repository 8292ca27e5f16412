#!/usr/bin/env bash
# data_set_check.sh DATA PROGRAM...: every tool that reads a data set, given
# a folder that is missing or empty (a set named on its command line, or the
# data folder through SDK_SHARED_DATA), or a data folder that lacks a part the
# command reads, stops at once with exit status 1 and a message naming what is
# missing, instead of reporting on nothing read.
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
for file in "$@"; do program[${file##*/}]=$(realpath "$file"); done

# expect_1 DATAFOLDER PATTERN WHAT NAME ARG...: program NAME, run from a
# scratch folder on data folder DATAFOLDER, must exit 1 with a line matching
# PATTERN (extended); else WHAT is reported as a failure.
expect_1() {
  local folder=$1 pattern=$2 what=$3 name=$4
  shift 4
  (cd "$work/run" && SDK_SHARED_DATA=$folder timeout 60 "${program[$name]}" "$@") >"$work/log" 2>&1 </dev/null
  local got=$?
  if [ "$got" -ne 1 ] || ! grep -qE "$pattern" "$work/log"; then
    echo "FAILED: $what exited $got, not 1"
    tail -3 "$work/log" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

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
    dataFolder=$folder
    [ "$kind" = set ] && dataFolder=$data
    expect_1 "$dataFolder" "${folder//./\\.}" "$name $words on $(basename "$folder") folder $folder, naming it," \
      "$name" "${args[@]}"
  done
done <<<"$commands"
# A data folder that holds everything but one part a command reads (the
# list file, the photos it names, a set of photos or prints), or holds that
# part empty: the command stops at once (exit 1) naming the part, instead of
# measuring nothing, aborting on it or training without it. PARTS are paths
# below the data folder, withheld one at a time (the first also made empty).
parts=$(cat <<'PARTS'
knotcheck eyes | faces/mtfl/training.txt faces/mtfl/lfw_5590
knotcheck head-pose | faces/mtfl/testing.txt faces/mtfl/AFLW
knotcheck face-likeness | faces/negatives
qualityrank exposure | faces/mtfl/testing.txt faces/mtfl/AFLW
qualityrank illumination | faces/mtfl/training.txt faces/mtfl/lfw_5590
qualityrank --set yaleb illumination | faces/yaleb
qualityrank head-pose | faces/mtfl/testing.txt faces/mtfl/AFLW faces/umist
qualityrank glasses | faces/mtfl/AFLW
qualityrank face-likeness | faces/negatives
qualityrank --repair lighting | faces/mtfl/lfw_5590
qualityrank --all | faces/yaleb faces/umist faces/negatives faces/mtfl/lfw_5590
qualityrank --overall | faces/mtfl/training.txt
overallrank | faces/mtfl/AFLW
overallrank --off-photo --set net | faces/mtfl/net_7876.txt faces/mtfl/net_7876
overallrank --calls --set net | faces/mtfl/net_7876
overalltrain --out OUT/table.cpp | faces/mtfl/net_7876.txt faces/mtfl/lfw_5590
overalltrain --evaluate | faces/mtfl/net_7876
posetrain --out OUT | faces/mtfl/lfw_5590
posetrain --evaluate | faces/mtfl/AFLW faces/umist
eyestrain --out OUT | faces/mtfl/training.txt
eyestrain --evaluate | faces/mtfl/lfw_5590
bgshadowtrain --out OUT | faces/mtfl/lfw_5590
bgshadowtrain --evaluate | faces/mtfl/training.txt
facemasks --derive OUT | faces/mtfl/training.txt
facemasks --evaluate | faces/mtfl/testing.txt faces/mtfl/training.txt
facemasks --png OUT | faces/mtfl/AFLW
facesubspacetrain --out OUT | faces/mtfl/lfw_5590
facesubspacetrain --evaluate | faces/mtfl/AFLW faces/negatives
headfinder evaluate | faces/mtfl/AFLW
headfinder evaluate --list training.txt --limit 2 | faces/mtfl/lfw_5590 faces/mtfl/net_7876
headfinder evaluate --list net_7876.txt --limit 2 | faces/mtfl/net_7876
detectortrain --out OUT | faces/mtfl/net_7876.txt faces/negatives
facedetect --evaluate | faces/mtfl/AFLW faces/negatives
facefind --evaluate | faces/mtfl/testing.txt faces/negatives
facefind --groups 1 | faces/mtfl/AFLW
facefit train --out OUT | faces/mtfl/lfw_5590 faces/mtfl/net_7876.txt
facefit evaluate | faces/mtfl/AFLW
landmarks evaluate | faces/mtfl/AFLW
landmarks evaluate --kept-aside | faces/mtfl/net_7876
landmarktrain --out OUT | faces/mtfl/net_7876.txt faces/mtfl/lfw_5590
dactyracal --out OUT/calibration.cpp | fingerprints/fvc2002/DB3_B
enginedigest --check SET | fingerprints/fvc2002/DB2_B
matcheval evaluate | fingerprints/fvc2002/DB4_B
matcheval integral | fingerprints/fvc2002/DB2_B
comparcheck | fingerprints/fvc2002/DB1_B
recordsize check | fingerprints/fvc2002/DB3_B
PARTS
)

# without PART MODE DEST: DEST mirrors the data folder through links, but for
# PART, which is left out (MODE missing) or made empty (MODE empty).
without() {
  local part=$1 mode=$2 dest=$3 here=$3 from=$data step entry
  local -a steps
  IFS=/ read -r -a steps <<<"$part"
  mkdir -p "$dest"
  local -a others
  for ((k = 0; k < ${#steps[@]}; k++)); do
    step=${steps[k]}
    others=()
    for entry in "$from"/*; do
      [ "${entry##*/}" = "$step" ] || others+=("$entry")
    done
    ln -s "${others[@]}" "$here/"
    if [ $((k + 1)) -lt ${#steps[@]} ]; then
      mkdir "$here/$step"
      here=$here/$step from=$from/$step
    elif [ "$mode" = empty ]; then
      if [ -d "$from/$step" ]; then mkdir "$here/$step"; else : >"$here/$step"; fi
    fi
  done
}

while IFS='|' read -r words withheld; do
  read -r name _ <<<"$words"
  [ -n "${program[$name]:-}" ] || { echo "FAILED: no program $name given"; failures=$((failures + 1)); continue; }
  # The emptiness check is shared: held once per command, on its first part.
  modes=(missing empty)
  for part in $withheld; do
    for mode in "${modes[@]}"; do
      rm -rf "$work/part"
      without "$part" "$mode" "$work/part"
      read -r -a args <<<"${words//SET/$data/fingerprints/fvc2002/DB1_B}"
      args=("${args[@]:1}")
      args=("${args[@]//OUT/$work/out}")
      # The part named whole: net_7876 in net_7876.txt is not it.
      expect_1 "$work/part" "${part//./\\.}( |$)" "$words with $part $mode, naming it," "$name" "${args[@]}"
    done
    modes=(missing)
  done
done <<<"$parts"

# A set whose prints yield no case (no record beside them, no name NNN_k,
# none readable), and lists whose photos are all missing: exit 1 naming what
# was not measured, not figures of 0 of 0, tables trained on nothing or an
# abort. A file a run needs that cannot be read is
# a failure (1), not a usage error (2).
mkdir -p "$work/unnamed" "$work/unrecorded" "$work/unreadable"
printf 'not an image' >"$work/unreadable/101_1.tif"
printf 'not an image' >"$work/unreadable/101_2.tif"
cp "$data/fingerprints/fvc2002/DB1_B/101_1.tif" "$work/unnamed/print.tif"
cp "$data/fingerprints/fvc2002/DB1_B/101_1.tif" "$work/unrecorded/101_1.tif"
without faces/mtfl/testing.txt missing "$work/unlisted"
rm "$work/unlisted/faces/mtfl/training.txt"
for k in 1 2 3 4 5 6 7 8 9 10; do
  echo " AFLW\\gone_$k.jpg 60 100 80 65 95 50 50 70 90 90 1 2 2 3" >>"$work/unlisted/faces/mtfl/testing.txt"
  echo "lfw_5590\\gone_$k.jpg 100 145 122 105 140 113 113 135 160 160 1 2 2 3" >>"$work/unlisted/faces/mtfl/training.txt"
done
cases=$(cat <<'CASES'
set unrecorded | minutiaeval FOLDER
set unnamed | enginedigest --check FOLDER
set unnamed | matcheval evaluate --images FOLDER
set unnamed | matcheval integral FOLDER
set unnamed | recordsize window FOLDER
set unnamed | recordsize pairs FOLDER
set unreadable | matcheval evaluate --images FOLDER
set unreadable | matcheval integral FOLDER
set unreadable | enginedigest --check FOLDER
set missing | enginedigest --golden FOLDER/golden.txt --check SET
set missing | landmarks evaluate --limit 1 --templates FOLDER/templates.bin
data unlisted | posetrain --evaluate --photos 3
data unlisted | eyestrain --evaluate --photos 3
data unlisted | bgshadowtrain --evaluate --photos 3
data unlisted | qualityrank --photos 3 exposure
data unlisted | knotcheck --photos 3 head-pose
data unlisted | facedetect --evaluate --limit 3
data unlisted | facefind --evaluate --limit 3
data unlisted | facefit evaluate --limit 3
data unlisted | facesubspacetrain --evaluate
data unlisted | eyestrain --out OUT --photos 3
data unlisted | bgshadowtrain --out OUT --photos 3
data unlisted | facefit train --out OUT --limit 3
data unlisted | landmarktrain --limit 3
data unlisted | detectortrain --out OUT --rounds 0 --epochs 0 --render-faces 0
data unlisted | qualityrank --photos 3 illumination
data unlisted | qualityrank --photos 3 --repair deinterlace
data unlisted | qualityrank --photos 3 --repair lc-deblur
CASES
)
while IFS='|' read -r head words; do
  read -r kind folder <<<"$head"
  read -r name _ <<<"$words"
  read -r -a args <<<"${words//FOLDER/$work/$folder}"
  args=("${args[@]:1}")
  args=("${args[@]//SET/$data/fingerprints/fvc2002/DB1_B}")
  args=("${args[@]//OUT/$work/out}")
  dataFolder=$work/$folder
  [ "$kind" = set ] && dataFolder=$data
  expect_1 "$dataFolder" "${work//./\\.}/$folder|nothing measured" \
    "$words on the $folder folder, naming what yields nothing," "$name" "${args[@]}"
done <<<"$cases"

# A table a trainer cannot write (its --out folder missing) ends the run with
# the tool's message and exit 1, not an abort. Every trainer reports so
# through one wrapper (degrade::RunReporting); eyestrain is the quickest.
for name in eyestrain; do
  [ -n "${program[$name]:-}" ] || { echo "FAILED: no program $name given"; failures=$((failures + 1)); continue; }
  expect_1 "$data" "$name: cannot write ${work//./\\.}/nowhere/" \
    "$name --out to a missing folder, naming the table it cannot write," "$name" --out "$work/nowhere" --photos 3
done

if [ -n "$(ls -A "$work/out")" ]; then
  echo "FAILED: a tool wrote output without its data: $(ls "$work/out")"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "every tool stops naming a missing or empty data set folder or part of one"
exit $((failures > 0))
