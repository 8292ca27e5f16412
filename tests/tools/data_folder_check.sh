#!/usr/bin/env bash
# data_folder_check.sh DATA PROGRAM...: the tools and example hosts, run by
# hand without SDK_SHARED_DATA from a working folder with no ../shared/data
# beside it, read the folder the build was configured with (DATA, the one
# its tests read), and SDK_SHARED_DATA still comes first. Each PROGRAM is
# named by its file; the commands below read the data set in under a second.
set -uo pipefail
data=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
declare -A program
for file in "$@"; do program[$(basename "$file")]=$(realpath "$file"); done

# Data-reading commands of the programs that take the data folder from their
# environment or build, one per line.
commands=$(cat <<'COMMANDS'
fingersdk_host demo
facefinder_host render OUT
overallrank --photos 2
qualityrank --photos 2 exposure
knotcheck --photos 2 eyes
matcheval evaluate
COMMANDS
)

# Somewhere no relative ../shared/data reaches.
mkdir -p "$work/a/b"
while read -r name words; do
  [ -n "${program[$name]:-}" ] || { echo "FAILED: no program $name given"; failures=$((failures + 1)); continue; }
  read -r -a args <<<"${words//OUT/$work/out}"
  (cd "$work/a/b" && env -u SDK_SHARED_DATA "${program[$name]}" "${args[@]}") >"$work/log" 2>&1 </dev/null
  got=$?
  if [ "$got" -ne 0 ]; then
    echo "FAILED: $name $words exited $got without SDK_SHARED_DATA (the build's folder is $data)"
    tail -5 "$work/log" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
  # A folder without the data named by SDK_SHARED_DATA is the one read.
  (cd "$work/a/b" && SDK_SHARED_DATA="$work/no-data" "${program[$name]}" "${args[@]}") >"$work/log" 2>&1 </dev/null
  got=$?
  if [ "$got" -eq 0 ] || ! grep -qF "$work/no-data" "$work/log"; then
    echo "FAILED: $name $words with SDK_SHARED_DATA=$work/no-data exited $got without naming that folder"
    tail -5 "$work/log" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
done <<<"$commands"

[ "$failures" -eq 0 ] && echo "tools and example hosts read SDK_SHARED_DATA, else the build's data folder"
exit $((failures > 0))
