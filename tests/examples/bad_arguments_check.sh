#!/usr/bin/env bash
# bad_arguments_check.sh BIN DATA: every number an example host in BIN takes
# on its command line is a usage error (exit 2, with the usage text) when it
# is not a whole number of the host's range (a real number for eye
# coordinates), and is taken at the ends of that range. The other arguments
# name real files of the data set, so a number read loosely would run and exit
# 0 or 1 instead.
set -uo pipefail
bin=$1
data=${SDK_SHARED_DATA:-$2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
finger=$data/fingerprints/fvc2002/DB1_B/101_1.tif
fingers=$data/fingerprints/fvc2002/DB1_B
photo=$data/faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg

# run VALUE HOST ARGS...: the host with every argument "@" replaced by VALUE.
run() {
  local value=$1 args=() a
  shift
  for a in "$@"; do [ "$a" = @ ] && args+=("$value") || args+=("$a"); done
  "$bin/${args[0]}" "${args[@]:1}" >"$work/out" 2>"$work/err"
}
# refused COMMAND VALUE...: each VALUE is a usage error.
refused() {
  local command=$1 value
  shift
  for value in "$@"; do
    run "$value" $command
    local got=$?
    if [ "$got" -ne 2 ] || ! grep -q '^usage:' "$work/err"; then
      echo "FAILED: '$value' in $command exited $got, not 2 with the usage"
      failures=$((failures + 1))
    fi
  done
}
# taken COMMAND VALUE...: each VALUE reaches the library (any exit but 2).
taken() {
  local command=$1 value
  shift
  for value in "$@"; do
    run "$value" $command
    local got=$?
    if [ "$got" -eq 2 ]; then
      echo "FAILED: '$value' in $command was refused as a usage error"
      sed 's/^/    /' "$work/err"
      failures=$((failures + 1))
    fi
  done
}

not_whole=(abc 500abc '' 5e2 ' 500' '500 ' 0x1f4 -500 99999999999999999999 -99999999999999999999)
not_real=(abc 115x '' ' 115' '115 ' 1e99 -1e99 --1 0x)

# Resolutions: 101..1001 dpi, what the engine reads back as 100..1000.
for command in "fingerengine_host iso $finger @" "fingerengine_host match $finger $finger @" \
               "fingersdk_host demo $fingers @"; do
  refused "$command" "${not_whole[@]}" 100 1002 0
done
taken "fingerengine_host iso $finger @" 101 1001
taken "fingersdk_host demo $fingers @" 101 1001

# Most faces: 1..1000, the host's own bound on the faces it holds.
refused "facefinder_host find $photo $work/faces.png @" "${not_whole[@]}" 0 1001 100000000
taken "facefinder_host find $photo $work/faces.png @" 1 1000

# Eye coordinates: real numbers, and the words nan and inf, which are eyes
# the library must find unusable.
for command in "facequality_host assess $photo 96 115 160 @" "facequality_host assess $photo @ 115 160 140" \
               "facequality_host indane $photo 96 115 @ 140 $work/indane.png" \
               "facequality_host repair descreen $photo 96 @ 160 140 $work/repaired.png"; do
  refused "$command" "${not_real[@]}"
done
taken "facequality_host assess $photo 96 115 160 @" nan inf -inf 1.4e2

# The usage states the ranges.
for usage in "fingerengine_host:101..1001" "fingersdk_host:101..1001" "facefinder_host:1..1000"; do
  "$bin/${usage%%:*}" >/dev/null 2>"$work/err"
  grep -qF "${usage#*:}" "$work/err" || { echo "FAILED: ${usage%%:*}'s usage does not say ${usage#*:}"; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ] && echo "every bad number is a usage error; the ends of each range are taken"
exit $((failures > 0))
