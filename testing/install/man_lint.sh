#!/bin/sh
# Formats a man page and fails on any warning from man or groff (the check
# Debian's lintian makes).
set -u
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null)
status=$?
if [ $status -ne 0 ] || [ -n "$warnings" ]; then
  printf '%s: man exited %d\n%s\n' "$1" "$status" "$warnings" >&2
  exit 1
fi
