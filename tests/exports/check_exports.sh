#!/usr/bin/env bash
# check_exports.sh LIB.so ALLOWED REQUIRED
# Fails when the library exports a defined symbol that matches none of the
# extended regular expressions in ALLOWED (matched against demangled names), or
# lacks one of the demangled names listed in REQUIRED (one per line).
set -euo pipefail
lib=$1 allowed=$2 required=$3
exported=$(nm -D --defined-only --demangle "$lib" | sed -E 's/^[0-9a-fA-F]* +[A-Za-z] +//' | sort -u)
status=0
patterns=$(grep -v -E '^\s*(#|$)' "$allowed" || true)
while IFS= read -r sym; do
  [ -z "$sym" ] && continue
  if [ -z "$patterns" ] || ! grep -q -E -f <(printf '%s\n' "$patterns") <<<"$sym"; then
    echo "unexpected export: $sym"
    status=1
  fi
done <<<"$exported"
if [ -f "$required" ]; then
  while IFS= read -r want; do
    case "$want" in ''|'#'*) continue ;; esac
    if ! grep -q -x -F -- "$want" <<<"$exported"; then
      echo "missing export: $want"
      status=1
    fi
  done <"$required"
fi
count=$(grep -c . <<<"$exported" || true)
echo "$(basename "$lib"): $count exported symbols"
exit $status
