#!/usr/bin/env bash
# Installs ftnmsg in each of the three ways a user places it (the prefix
# given when the build is configured, the prefix given to cmake --install,
# and DESTDIR) and builds and runs a small C program against every install,
# found once by pkg-config and once by CMake's find_package.
#
#   install_test.sh SOURCE_DIR BUILD_DIR CONFIGURED_PREFIX VERSION [CFLAGS]
#
# BUILD_DIR is the build under test; CFLAGS go to the program built against
# its installs (a sanitizer build's library needs the sanitizer runtime in
# the program). The configure-time install needs a build of its own: it is
# kept in BUILD_DIR/install_test/configured, so a rerun only rebuilds what
# changed. Environment: CMAKE, CC and CMAKE_GENERATOR as the build uses them.
set -euo pipefail
src=$1 build=$2 configured_prefix=$3 version=$4 flags=${5:-}
cmake=${CMAKE:-cmake}
cc=${CC:-cc}
work=$build/install_test

fail() {
  echo "install_test ($label): $*" >&2
  exit 1
}

# The directory resolved, for comparing places reached along different
# paths (the .pc file's prefix is spelled relative to the file).
resolved() { realpath -e "$1" 2>/dev/null || fail "$1 does not exist"; }

# check ROOT CFLAGS: the files of an install that landed in ROOT.
check() {
  local root=$1 cflags=$2
  local out=$work/out/$label
  mkdir -p "$out"

  local pcs pcdir
  pcs=$(find "$root" -name ftnmsg.pc)
  [ "$(wc -l <<<"$pcs")" -eq 1 ] && [ -n "$pcs" ] ||
    fail "expected one ftnmsg.pc under $root, found: ${pcs:-none}"
  pcdir=$(dirname "$pcs")
  # Only this install's file is visible to pkg-config.
  pc() { PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_PATH= pkg-config "$@" ftnmsg; }
  [ "$(pc --modversion)" = "$version" ] ||
    fail "pkg-config version $(pc --modversion), not $version"
  [ "$(resolved "$(pc --variable=prefix)")" = "$(resolved "$root")" ] ||
    fail "pkg-config prefix $(pc --variable=prefix) is not $root"
  local includedir libdir
  includedir=$(resolved "$(pc --variable=includedir)")
  libdir=$(resolved "$(pc --variable=libdir)")
  [ -f "$includedir/ftnmsg.h" ] || fail "no ftnmsg.h in $includedir"
  [ -e "$libdir/libftnmsg.so" ] || fail "no libftnmsg.so in $libdir"

  # shellcheck disable=SC2046,SC2086  # word splitting of flags is meant
  "$cc" $cflags -std=c99 -Wall -Wextra -Werror $(pc --cflags) \
    "$src/testing/install/consumer.c" -o "$out/with-pkg-config" \
    $(pc --libs) -Wl,-rpath,"$libdir" || fail "build with pkg-config failed"
  "$out/with-pkg-config" || fail "program built with pkg-config failed"

  "$cmake" -S "$src/testing/install" -B "$out/cmake" -G "$CMAKE_GENERATOR" \
    -DCMAKE_PREFIX_PATH="$root" -DFTNMSG_PREFIX="$root" \
    -DFTNMSG_VERSION="$version" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$cflags" >"$out/cmake.log" 2>&1 ||
    { cat "$out/cmake.log" >&2; fail "find_package(ftnmsg) failed"; }
  "$cmake" --build "$out/cmake" >>"$out/cmake.log" 2>&1 ||
    { cat "$out/cmake.log" >&2; fail "build with find_package failed"; }
  "$out/cmake/consumer" || fail "program built with find_package failed"

  # The installed program runs from wherever the install landed.
  if [ -e "$root/bin/ftnmsg" ]; then
    "$root/bin/ftnmsg" --version | grep -qF "$version" ||
      fail "$root/bin/ftnmsg --version does not print $version"
  fi
}

rm -rf "$work/prefix" "$work/destdir" "$work/out"
mkdir -p "$work"
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Unix Makefiles}

label="prefix at configure time"
# Unoptimised and without the tests: only the installed files matter here.
"$cmake" -S "$src" -B "$work/configured" -G "$CMAKE_GENERATOR" \
  -DCMAKE_INSTALL_PREFIX="$work/prefix/configured" \
  -DFTNMSG_BUILD_TESTS=OFF -DFTNMSG_SANITIZE=OFF -DFTNMSG_TSAN=OFF \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 >/dev/null ||
  fail "configure failed"
"$cmake" --build "$work/configured" -j4 >/dev/null || fail "build failed"
"$cmake" --install "$work/configured" >/dev/null || fail "install failed"
check "$work/prefix/configured" ""

label="prefix at install time"
"$cmake" --install "$build" --prefix "$work/prefix/moved" >/dev/null ||
  fail "install failed"
check "$work/prefix/moved" "$flags"

label="DESTDIR"
DESTDIR=$work/destdir "$cmake" --install "$build" >/dev/null ||
  fail "install failed"
check "$work/destdir$configured_prefix" "$flags"
