#!/usr/bin/env bash
# readme_check.sh ROOT CXX IMAGECHECK: what README.md at ROOT tells a user to
# write or type works as written. Every indented code block that starts with
# an #include compiles against the public headers alone, as a host's source;
# every form `imagecheck SUB ARG...` it gives whose arguments are all
# placeholders (capitals) is a usage line of IMAGECHECK --help, word for word,
# so a subcommand is never shown without the arguments it needs.
set -uo pipefail
root=$1
cxx=$2
imagecheck=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The blocks, one file each: 4-space lines from an #include to the first line
# that is neither indented nor blank.
awk -v dir="$work" '
  /^    #include / && !inside { inside = 1; n++; file = dir "/block" n ".cpp" }
  inside && /^    / { print substr($0, 5) > file; next }
  inside && /^$/ { print "" > file; next }
  inside { inside = 0; close(file) }
' "$root/README.md"
blocks=("$work"/block*.cpp)
[ -e "${blocks[0]}" ] || { echo "FAILED: README.md holds no host source block"; exit 1; }
for block in "${blocks[@]}"; do
  if ! "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I "$root/include" "$block" >"$work/out" 2>&1; then
    echo "FAILED: a host block of README.md does not compile:"
    sed 's/^/    /' "$block" "$work/out"
    failures=$((failures + 1))
  fi
done

"$imagecheck" --help >"$work/help" 2>&1
forms=$(tr -s ' \n' ' ' <"$root/README.md" | grep -oE '`(tools/)?imagecheck [a-z]+( [^` ]+)*`' | tr -d '`' | sed 's|^tools/||')
[ -n "$forms" ] || { echo "FAILED: README.md gives no imagecheck command"; failures=$((failures + 1)); }
while read -r form; do
  [ -n "$form" ] || continue
  # A concrete command (a lowercase argument, as `imagecheck hosts build`) is
  # an example, not a usage form.
  set -- $form
  shift 2
  example=0
  for word in "$@"; do case $word in [A-Z]*) ;; *) example=1 ;; esac; done
  [ "$example" -eq 0 ] || continue
  sed -E 's/^(usage:)? +//' "$work/help" | grep -qxF -- "$form" ||
    { echo "FAILED: README.md gives \`$form\`, not a usage line of imagecheck --help"; failures=$((failures + 1)); }
done <<<"$forms"

[ "$failures" -eq 0 ] && echo "README.md's host blocks compile and its imagecheck forms are the tool's own"
exit $((failures > 0))
