#!/usr/bin/env bash
# Checks the Debian package that scripts/package made in BUILD_DIR: its
# contents and metadata, then installs it on this machine (with apt-get, so
# its dependencies are resolved) and uses it as a user would: the program,
# the man pages, and a C program built against it with pkg-config and with
# CMake's find_package. The package is removed again at the end.
#   deb_check.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "deb_check: no single .deb in $build" >&2
  exit 1
}
deb=${debs[0]}
fail() {
  echo "deb_check: $*" >&2
  exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch

# ---- Contents
contents=$(dpkg-deb -c "$deb")
# has KIND PATH [TARGET]: an entry of that kind (- file, l link).
has() {
  local line
  line=$(awk -v p="./$2" '$6 == p' <<<"$contents")
  [ -n "$line" ] || fail "package lacks $2"
  [ "${line:0:1}" = "$1" ] || fail "$2 is not of kind $1: $line"
  [ "$(awk '{print $2}' <<<"$line")" = root/root ] ||
    fail "$2 is not owned by root: $line"
  if [ $# -eq 3 ]; then
    [ "$(awk '{print $8}' <<<"$line")" = "$3" ] ||
      fail "$2 does not point to $3: $line"
  fi
}
has - usr/include/ftnmsg.h
has - "$lib/libftnmsg.so.$version"
has l "$lib/libftnmsg.so.0" "libftnmsg.so.$version"
has l "$lib/libftnmsg.so" libftnmsg.so.0
has - "$lib/pkgconfig/ftnmsg.pc"
has - "$lib/cmake/ftnmsg/ftnmsgConfig.cmake"
has - "$lib/cmake/ftnmsg/ftnmsgConfigVersion.cmake"
has - "$lib/cmake/ftnmsg/ftnmsgTargets.cmake"
has - usr/share/man/man3/ftnmsg.3.gz
has - usr/bin/ftnmsg
has - usr/share/man/man1/ftnmsg.1.gz
# Everything lies under /usr, and no path of the build leaks into it.
awk '{print $6}' <<<"$contents" | grep -v -e '^\./$' -e '^\./usr/' &&
  fail "package has files outside /usr"
extract=$build/deb_check
rm -rf "$extract"
dpkg-deb -x "$deb" "$extract"
[ "$(objdump -p "$extract/$lib/libftnmsg.so.$version" |
  awk '$1 == "SONAME" {print $2}')" = libftnmsg.so.0 ] ||
  fail "the library's SONAME is not libftnmsg.so.0"
if grep -rqF "$build" "$extract"; then
  fail "installed files name the build directory $build"
fi
gzip -t "$extract"/usr/share/man/man*/*.gz || fail "a man page is not gzip"

# ---- Metadata
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ftnmsg ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = "$arch" ] ||
  fail "Architecture is $(field Architecture)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] ||
  fail "Maintainer or Description missing"
# Computed from the binaries: the C and C++ runtimes the library links.
for dep in libc6 libstdc++6; do
  field Depends | tr ',' '\n' | awk '{print $1}' | grep -qxF "$dep" ||
    fail "Depends lacks $dep: $(field Depends)"
done
# Packages built against the library depend on this version or later.
dpkg-deb -I "$deb" shlibs | grep -qx "libftnmsg 0 ftnmsg (>= $version-1)" ||
  fail "shlibs entry missing or wrong: $(dpkg-deb -I "$deb" shlibs)"
dpkg-deb -I "$deb" postinst | grep -q ldconfig ||
  fail "postinst does not run ldconfig"

# ---- Install
run=()
[ "$(id -u)" -eq 0 ] || run=(sudo)
apt_options=()
# Docker-style images tell dpkg to leave out /usr/share/man; let the
# package's own man pages (and their directories, which dpkg would not make
# for an included file) in all the same.
excludes=()
for config in /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; do
  [ -f "$config" ] || continue
  while read -r pattern; do
    excludes+=("$pattern")
  done < <(sed -n 's/^[[:space:]]*path-exclude[[:space:]=]*//p' "$config")
done
for entry in $(awk '{print $6}' <<<"$contents" | grep '^\./usr/share/man/'); do
  entry=${entry#.}
  entry=${entry%/}
  for pattern in "${excludes[@]}"; do
    # shellcheck disable=SC2053  # pattern is a glob, as dpkg reads it
    if [[ $entry == $pattern ]]; then
      echo "deb_check: dpkg excludes $pattern here; including $entry"
      apt_options+=(-o "DPkg::Options::=--path-include=$entry")
      break
    fi
  done
done
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get install -y -q --no-install-recommends --reinstall \
  "${apt_options[@]}" "$deb" >"$build/deb_check.log" 2>&1 ||
  { cat "$build/deb_check.log" >&2; fail "apt-get install failed"; }

[ "$(man -w 3 ftnmsg)" = /usr/share/man/man3/ftnmsg.3.gz ] ||
  fail "man -w 3 ftnmsg: $(man -w 3 ftnmsg 2>&1)"
[ "$(command -v ftnmsg)" = /usr/bin/ftnmsg ] ||
  fail "ftnmsg on PATH is $(command -v ftnmsg), not /usr/bin/ftnmsg"
ftnmsg --version | grep -qF "$version" ||
  fail "ftnmsg --version does not print $version: $(ftnmsg --version 2>&1)"
[ "$(man -w ftnmsg)" = /usr/share/man/man1/ftnmsg.1.gz ] ||
  fail "man -w ftnmsg: $(man -w ftnmsg 2>&1)"
[ "$(pkg-config --modversion ftnmsg)" = "$version" ] ||
  fail "pkg-config finds version $(pkg-config --modversion ftnmsg)"
[ "$(realpath "$(pkg-config --variable=includedir ftnmsg)")" = /usr/include ] ||
  fail "pkg-config includedir is $(pkg-config --variable=includedir ftnmsg)"
# shellcheck disable=SC2046  # the flags are meant to split
cc -std=c99 -Wall -Wextra -Werror "$src/testing/install/consumer.c" \
  -o "$extract/consumer" $(pkg-config --cflags --libs ftnmsg) ||
  fail "building against the installed package failed"
"$extract/consumer" || fail "program built against the package failed"
loaded=$(ldd "$extract/consumer" | awk '$1 == "libftnmsg.so.0" {print $3}')
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "/$lib/libftnmsg.so.0")" ] ||
  fail "program does not load /$lib/libftnmsg.so.0: $(ldd "$extract/consumer")"
# The package found must be this one, not an install under /usr/local.
cmake -S "$src/testing/install" -B "$extract/cmake" \
  -DFTNMSG_PREFIX="/$lib/cmake/ftnmsg" \
  -DFTNMSG_VERSION="$version" >"$build/deb_check.log" 2>&1 &&
  cmake --build "$extract/cmake" >>"$build/deb_check.log" 2>&1 ||
  { cat "$build/deb_check.log" >&2; fail "building with find_package failed"; }
"$extract/cmake/consumer" || fail "program built with find_package failed"

"${run[@]}" apt-get purge -y -q ftnmsg >"$build/deb_check.log" 2>&1 ||
  { cat "$build/deb_check.log" >&2; fail "apt-get purge failed"; }
echo "deb_check: $(basename "$deb") passed"
