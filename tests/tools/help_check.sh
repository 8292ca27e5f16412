#!/usr/bin/env bash
# help_check.sh SOURCE_DIR PYTHON TOOL...
# Runs every tool (a program, or a .py script run by PYTHON) with --help, its
# working folder a copy of the source tree, and fails when a tool does not exit
# 0 with a usage text on standard output within 20 s, or when anything in the
# copy or any tracked file of the source tree itself changed. A tool must
# answer --help before touching data: SDK_SHARED_DATA names a missing folder.
set -euo pipefail
src=$1 python=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/tree

tracked() { git -C "$src" ls-files -z; }
if tracked >/dev/null 2>&1; then
  mkdir -p "$copy"
  (cd "$src" && tracked | tar --null -T - -cf -) | tar -C "$copy" -xf -
  source_sums() { (cd "$src" && tracked | xargs -0 sha1sum); }
else
  # Not a git checkout: copy it all but the build folders; only the copy is checked.
  mkdir -p "$copy"
  tar -C "$src" --exclude='./build*' -cf - . | tar -C "$copy" -xf -
  source_sums() { :; }
fi
copy_sums() { (cd "$copy" && find . -type f -print0 | sort -z | xargs -0 sha1sum); }
copy_sums >"$work/copy.before"
source_sums >"$work/source.before"

status=0
for tool in "$@"; do
  name=$(basename "$tool")
  tool=$(cd "$(dirname "$tool")" && pwd)/$name
  cmd=("$tool")
  case "$tool" in *.py) cmd=("$python" "$tool") ;; esac
  code=0
  (cd "$copy" && SDK_SHARED_DATA="$work/no-data" timeout 20 "${cmd[@]}" --help) \
    >"$work/out" 2>"$work/err" </dev/null || code=$?
  if [ "$code" -ne 0 ]; then
    echo "$name --help: exit status $code"
    status=1
  elif ! grep -q -i 'usage' "$work/out"; then
    echo "$name --help: no usage text on standard output"
    status=1
  else
    echo "$name --help: $(head -1 "$work/out")"
  fi
  copy_sums >"$work/copy.after"
  if ! cmp -s "$work/copy.after" "$work/copy.before"; then
    echo "$name --help changed the tree it ran in:"
    diff "$work/copy.before" "$work/copy.after" | grep '^[<>]' | head -20 || true
    mv "$work/copy.after" "$work/copy.before"
    status=1
  fi
done
source_sums >"$work/source.after"
if ! cmp -s "$work/source.after" "$work/source.before"; then
  echo "a tool changed tracked files of the source tree:"
  diff "$work/source.before" "$work/source.after" | grep '^[<>]' | head -20 || true
  status=1
fi
exit $status
