#!/bin/sh
# Fails when the library's man page and the header disagree: a declaration
# of the synopsis that differs from the header's (types, parameter names,
# their order), an exported function missing from the synopsis, or a result
# code of the header the page does not name.
#   man_matches_header.sh HEADER PAGE [CC]
set -eu
header=$1 page=$2 cc=${3:-cc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One declaration a line, spaces only where C needs them.
normalise() {
  tr '\n' ' ' | tr ';' '\n' |
    sed -e 's/[[:space:]][[:space:]]*/ /g' -e 's/ *\([(),*]\) */\1/g' \
      -e 's/^ //' -e 's/ $//' | grep -v '^$' | sort
}

# The header's exported declarations, comments and macros gone.
"$cc" -E -P -x c "$header" | tr '\n' ' ' | tr ';' '\n' |
  grep -F '__attribute__((visibility("default")))' |
  sed -e 's/__attribute__((visibility("default")))//' -e 's/$/;/' |
  normalise >"$work/header"
# The synopsis: its .BI lines, unquoted.
sed -n '/^\.SH SYNOPSIS/,/^\.SH/p' "$page" | sed -n 's/^\.BI //p' |
  tr -d '"' | normalise >"$work/page"
if ! diff -u "$work/header" "$work/page" >"$work/diff"; then
  echo "$page: synopsis (+) differs from $header (-):" >&2
  cat "$work/diff" >&2
  exit 1
fi
[ "$(wc -l <"$work/header")" -gt 0 ] || {
  echo "no declarations found in $header" >&2
  exit 1
}

missing=""
for code in $(grep -oE '\bMSG_(OK|E_[A-Z_]+)\b' "$header" | sort -u); do
  grep -qw -- "$code" "$page" || missing="$missing $code"
done
if [ -n "$missing" ]; then
  echo "$page does not name the result codes:$missing" >&2
  exit 1
fi
