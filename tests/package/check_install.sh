#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the project into a temporary prefix, moves the installed tree to
# another folder, then uses sshwire there as an outsider would: the example
# through find_package, a one-file program through pkg-config, and a shared
# object holding the static library, loaded with dlopen. Also reads the
# installed man page.
#   check_install.sh SOURCE_DIR BUILD_DIR CXX_COMPILER VERSION
set -eu

src=$1
build=$2
cxx=$3
version=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$tmp/install.log")"

# Exactly the shipped files: nothing of the tests, benchmarks or fuzzers.
pc=$(find "$prefix" -name sshwire.pc)
[ -n "$pc" ] || fail "no sshwire.pc installed"
libdir=$(dirname "$(dirname "$pc")")
rel_lib=${libdir#"$prefix"/}
(cd "$prefix" && find . -type f | sed 's|^\./||' | sort) >"$tmp/files"
cat >"$tmp/expected" <<LIST
bin/certificate_decoder
include/sshwire/cursor.h
include/sshwire/key_line.h
include/sshwire/result.h
include/sshwire/sshwire.h
$rel_lib/cmake/sshwire/sshwireConfig.cmake
$rel_lib/cmake/sshwire/sshwireConfigVersion.cmake
$rel_lib/cmake/sshwire/sshwireTargets-*.cmake
$rel_lib/cmake/sshwire/sshwireTargets.cmake
$rel_lib/libsshwire.a
$rel_lib/pkgconfig/sshwire.pc
libexec/certificate-decoder/sshd-principals
share/man/man1/certificate_decoder.1.gz
LIST
# The per-configuration targets file is named after the build type.
sed -i 's|sshwireTargets-[a-z]*\.cmake|sshwireTargets-*.cmake|' "$tmp/files"
sort -o "$tmp/expected" "$tmp/expected"
diff "$tmp/expected" "$tmp/files" >"$tmp/diff" || fail "installed files differ (- expected, + found): $(cat "$tmp/diff")"
[ -x "$prefix/bin/certificate_decoder" ] || fail "the tool is not executable"
[ -x "$prefix/libexec/certificate-decoder/sshd-principals" ] || fail "sshd-principals is not executable"
# Both ways of finding sshwire name its licence.
grep -qx 'License: Apache-2.0' "$pc" || fail "sshwire.pc names no licence: $(cat "$pc")"
grep -q '^# SPDX-License-Identifier: Apache-2.0$' "$libdir/cmake/sshwire/sshwireConfig.cmake" ||
  fail "sshwireConfig.cmake names no licence"

"$src/tests/package/check_man.sh" "$src/man/certificate_decoder.1" \
  "$prefix/share/man/man1/certificate_decoder.1.gz" >/dev/null

# Relocatable: nothing installed for consumers names the prefix installed to,
# and everything below works from the tree's new place.
grep -rlF "$prefix" "$prefix/include" "$libdir/pkgconfig" "$libdir/cmake" >"$tmp/absolute" &&
  fail "installed files name the install prefix: $(cat "$tmp/absolute")"
mkdir "$tmp/moved"
mv "$prefix" "$tmp/moved/elsewhere"
prefix=$tmp/moved/elsewhere
libdir=$prefix/$rel_lib

# A certificate to read.
ssh-keygen -q -t ed25519 -N '' -C ca -f "$tmp/ca"
ssh-keygen -q -t ecdsa -b 256 -N '' -C user -f "$tmp/user"
ssh-keygen -q -s "$tmp/ca" -I "install check" -n alice,ANY,bob -V +1d "$tmp/user.pub"
line=$(cat "$tmp/user-cert.pub")
cert=$(cut -d' ' -f2 "$tmp/user-cert.pub")
want=$(printf 'key id: install check\nprincipal: alice\nprincipal: ANY\nprincipal: bob')
# The example escapes the blank of the key id.
want_example=$(printf 'key id: install\\x20check\nprincipal: alice\nprincipal: ANY\nprincipal: bob')

# The example, found through the CMake package and nothing else.
cmake -S "$src/examples/print_certificate" -B "$tmp/example" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror" \
  >"$tmp/example.log" 2>&1 || fail "example configure failed: $(cat "$tmp/example.log")"
found=$(sed -n 's/^sshwire_DIR:PATH=//p' "$tmp/example/CMakeCache.txt")
[ "$found" = "$libdir/cmake/sshwire" ] || fail "example found sshwire in '$found'"
cmake --build "$tmp/example" -j2 >>"$tmp/example.log" 2>&1 || fail "example build failed: $(cat "$tmp/example.log")"
out=$("$tmp/example/print_certificate" "$tmp/user-cert.pub") || fail "example exited $? on the file"
out=$(printf '%s\n' "$out" | grep -E '^(key id|principal): ')
[ "$out" = "$want_example" ] || fail "example printed: '$out'"
out=$("$tmp/example/print_certificate" "$line") || fail "example exited $? on the .pub line"
out=$(printf '%s\n' "$out" | grep -E '^(key id|principal): ')
[ "$out" = "$want_example" ] || fail "example printed on the .pub line: '$out'"
out=$("$tmp/example/print_certificate" "$tmp/user.pub") || fail "example exited $? on a plain key"
case "$out" in *"not a certificate"*) ;; *) fail "example took a plain key for a certificate: $out" ;; esac

# pkg-config, with no other search path.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
[ "$(pkg-config --modversion sshwire)" = "$version" ] || fail "pkg-config version: $(pkg-config --modversion sshwire)"
flags=$(pkg-config --cflags --libs sshwire) || fail "pkg-config --cflags --libs failed"
cat >"$tmp/one.cpp" <<'CPP'
#include <cstdio>
#include "sshwire/sshwire.h"
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto key = sshwire::decode_public_key(argv[1]);
  if (!key || key.value().certificate() == nullptr) return 1;
  const auto id = key.value().certificate()->KeyId;
  std::printf("%.*s\n", static_cast<int>(id.size()), id.data());
  return 0;
}
CPP
# shellcheck disable=SC2086 # the flags are meant to split into words
"$cxx" -std=c++20 -Wall -Wextra -Werror -o "$tmp/one" "$tmp/one.cpp" $flags >"$tmp/one.log" 2>&1 ||
  fail "compiling with '$flags' failed: $(cat "$tmp/one.log")"
[ "$("$tmp/one" "$cert")" = "install check" ] || fail "pkg-config program printed: $("$tmp/one" "$cert")"
[ "$(cd "$(pkg-config --variable=includedir sshwire)" && pwd -P)" = "$(cd "$prefix/include" && pwd -P)" ] ||
  fail "pkg-config includedir $(pkg-config --variable=includedir sshwire), want $prefix/include"

# Position-independent: the static library links into a shared object that
# holds all of it (-z defs: nothing of sshwire left undefined), and a
# program loads that at run time and reads a certificate through it.
cat >"$tmp/keyid.cpp" <<'CPP'
#include <cstddef>
#include <cstring>
#include "sshwire/sshwire.h"
extern "C" int cert_key_id(const char* base64, char* out, std::size_t size) {
  auto key = sshwire::decode_public_key(base64);
  if (!key || key.value().certificate() == nullptr) return -1;
  const auto id = key.value().certificate()->KeyId;
  if (id.size() >= size) return -1;
  std::memcpy(out, id.data(), id.size());
  out[id.size()] = '\0';
  return static_cast<int>(id.size());
}
CPP
cat >"$tmp/load.cpp" <<'CPP'
#include <cstddef>
#include <cstdio>
#include <dlfcn.h>
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) { std::fprintf(stderr, "%s\n", dlerror()); return 1; }
  auto* key_id = reinterpret_cast<int (*)(const char*, char*, std::size_t)>(dlsym(lib, "cert_key_id"));
  if (key_id == nullptr) { std::fprintf(stderr, "%s\n", dlerror()); return 1; }
  char id[256];
  if (key_id(argv[2], id, sizeof id) < 0) return 1;
  std::printf("%s\n", id);
  return 0;
}
CPP
# shellcheck disable=SC2086 # the flags are meant to split into words
"$cxx" -std=c++20 -Wall -Wextra -Werror -fPIC -shared -Wl,-z,defs -o "$tmp/libkeyid.so" "$tmp/keyid.cpp" \
  $flags >"$tmp/so.log" 2>&1 || fail "linking libsshwire.a into a shared object failed: $(cat "$tmp/so.log")"
"$cxx" -std=c++20 -Wall -Wextra -Werror -o "$tmp/load" "$tmp/load.cpp" -ldl >"$tmp/load.log" 2>&1 ||
  fail "compiling the loader failed: $(cat "$tmp/load.log")"
out=$("$tmp/load" "$tmp/libkeyid.so" "$cert") || fail "loading the shared object failed ($?): $out"
[ "$out" = "install check" ] || fail "shared object printed: '$out'"

echo "check_install: ok (pkg-config: $flags)"
