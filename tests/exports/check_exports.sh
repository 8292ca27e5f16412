#!/usr/bin/env bash
# check_exports.sh LIB.so ALLOWED REQUIRED
# Fails when the library exports a defined symbol that matches none of the
# extended regular expressions in ALLOWED (matched against demangled names), or
# lacks one of the demangled names listed in REQUIRED (one per line). One nm
# run per library; each list is matched in a single grep.
set -euo pipefail
lib=$1 allowed=$2 required=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nm -D --defined-only --demangle "$lib" | sed -E 's/^[0-9a-fA-F]* +[A-Za-z] +//' | sort -u >"$work/exported"
grep -v -E '^\s*(#|$)' "$allowed" >"$work/patterns" || true
status=0
if [ -s "$work/patterns" ]; then
  unexpected=$(grep -v -E -f "$work/patterns" "$work/exported" || true)
else
  unexpected=$(cat "$work/exported")
fi
if [ -n "$unexpected" ]; then
  sed 's/^/unexpected export: /' <<<"$unexpected"
  status=1
fi
if [ -f "$required" ]; then
  grep -v -E '^(#|$)' "$required" | sort -u >"$work/required" || true
  missing=$(comm -23 "$work/required" "$work/exported")
  if [ -n "$missing" ]; then
    sed 's/^/missing export: /' <<<"$missing"
    status=1
  fi
fi
echo "$(basename "$lib"): $(grep -c . "$work/exported" || true) exported symbols"
exit $status
