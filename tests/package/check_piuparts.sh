#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# piuparts on the package: install, remove and purge in a fresh Debian
# chroot, and an upgrade from the previous release's .deb, built here from
# its commit (with cpack for 0.1.0, which had no debian/). Needs root,
# debootstrap, piuparts and the Debian archive (the chroot and the
# package's dependencies come from the machine's apt sources). Takes
# BASE_TGZ, a tarball of a minimal chroot, when given, else makes one;
# --base makes only that tarball, so that it can be made ahead.
#   check_piuparts.sh SOURCE_DIR [PREVIOUS_COMMIT [BASE_TGZ]]
#   check_piuparts.sh --base BASE_TGZ
set -eu

fail() { echo "check_piuparts: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root"
# shellcheck disable=SC1091 # the machine's own
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

# make_base TGZ: a minimal chroot of the machine's own release, as a tarball.
make_base() {
  made=$(mktemp -d)
  debootstrap --variant=minbase "$suite" "$made/chroot" >"$made/debootstrap.log" 2>&1 || {
    tail -n 20 "$made/debootstrap.log" >&2
    rm -rf "$made"
    return 1
  }
  tar -C "$made/chroot" -czf "$1" .
  rm -rf "$made"
}
if [ "${1:-}" = --base ]; then
  [ $# -eq 2 ] || { echo "usage: check_piuparts.sh --base BASE_TGZ" >&2; exit 2; }
  make_base "$2" || fail "debootstrap failed"
  exit 0
fi

src=$(cd "$1" && pwd -P)
previous=${2:-056b9b0}
base=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The previous release.
git clone -q --shared "$src" "$tmp/old"
git -C "$tmp/old" checkout -q --detach "$previous"
mkdir "$tmp/repo"
if [ -d "$tmp/old/debian" ]; then
  "$tmp/old/tools/build-package" "$tmp/old-out" >"$tmp/old.log" 2>&1 || fail "old build: $(tail -n 30 "$tmp/old.log")"
  cp "$tmp"/old-out/certificate-decoder_*.deb "$tmp/repo/"
else
  (cmake -S "$tmp/old" -B "$tmp/old/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
    cmake --build "$tmp/old/build" -j2 && cd "$tmp/old/build" && cpack -G DEB) >"$tmp/old.log" 2>&1 ||
    fail "old build: $(tail -n 30 "$tmp/old.log")"
  cp "$tmp"/old/build/certificate-decoder_*.deb "$tmp/repo/"
fi
(cd "$tmp/repo" && dpkg-scanpackages . >Packages 2>/dev/null)
old=$(sed -n 's/^Version: //p' "$tmp/repo/Packages")

# This tree's.
"$src/tools/build-package" "$tmp/new" >"$tmp/new.log" 2>&1 || fail "build: $(tail -n 30 "$tmp/new.log")"
# The packages themselves, not the .changes: piuparts would take the
# -dbgsym package's dependency on the new tool for one apt must resolve.
set -- "$tmp"/new/certificate-decoder_*.deb "$tmp"/new/libsshwire-dev_*.deb

if [ -z "$base" ]; then
  base=$tmp/base.tgz
  make_base "$base" || fail "debootstrap failed"
fi

# The old package is the archive's version of it, from a local repository
# bound into the chroot, so that piuparts' upgrade test starts from it.
echo "== piuparts: $(basename -a "$@" | tr '\n' ' ')upgrade from $old"
status=0
piuparts --basetgz="$base" --distribution="$suite" --warn-on-others \
  --bindmount="$tmp/repo" --extra-repo="deb [trusted=yes] file://$tmp/repo ./" \
  "$@" >"$tmp/piuparts.log" 2>&1 || status=$?
grep -E '^[0-9hms.]+ (INFO|ERROR|FAIL|PASS)' "$tmp/piuparts.log" | grep -v 'by /usr merge' | tail -n 40
[ "$status" -eq 0 ] || { tail -n 80 "$tmp/piuparts.log"; fail "piuparts exited $status"; }
grep -q 'PASS: Installation, upgrade and purging tests' "$tmp/piuparts.log" ||
  fail "piuparts did not test the upgrade from $old"
echo "check_piuparts: ok (install, remove, purge; upgrade from $old)"
