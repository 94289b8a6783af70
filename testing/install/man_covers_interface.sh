#!/bin/sh
# Fails when the library's man page leaves out an exported function (from
# the export map) or a result code (from the header), so a function or code
# added later cannot go undocumented.
#   man_covers_interface.sh EXPORT_MAP HEADER PAGE
set -eu
map=$1 header=$2 page=$3
missing=""
for name in $(grep -v '^ */\*' "$map" |
  grep -oE '\b(MSG_[A-Za-z0-9]+|Tpl[A-Za-z]+|[A-Za-z]+To[A-Za-z]+)\b' | sort -u) \
  $(grep -oE '\bMSG_(OK|E_[A-Z_]+)\b' "$header" | sort -u); do
  grep -qw -- "$name" "$page" || missing="$missing $name"
done
if [ -n "$missing" ]; then
  echo "$page does not mention:$missing" >&2
  exit 1
fi
