#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package twice from the same sources, in two folders of
# different paths, at different times and under different umasks, and
# checks that the two .deb files are the same bytes. Each copy is configured
# with the release flags and builds only what the package holds. On a
# difference, prints which member and which files differ.
#   check_reproducible.sh SOURCE_DIR CXX_COMPILER
set -eu

src=$1
cxx=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_reproducible: $*" >&2; exit 1; }
# The build system derives the date itself; a caller's value would hide that.
unset SOURCE_DATE_EPOCH

# The sources as they are in the working tree, edits and new files
# included. A git checkout becomes a shared clone with the working tree laid
# over it, so that the last commit, and so the package's date, is the same
# as the source's.
copy() {
  dest=$1
  mkdir -p "$dest"
  if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$src" && pwd -P)" ]; then
    git clone -q --shared --no-checkout "$src" "$dest"
    git -C "$dest" checkout -q --detach "$(git -C "$src" rev-parse HEAD)"
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
      tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | (cd "$dest" && tar -xmf -)
    # Files deleted in the working tree but not yet in a commit.
    (cd "$src" && git ls-files -z --deleted) | (cd "$dest" && xargs -0 rm -f)
  else
    (cd "$src" && tar --exclude=./build -cf - .) | (cd "$dest" && tar -xmf -)
  fi
}

build() {
  dest=$1
  (
    umask "$2"
    cmake -S "$dest" -B "$dest/build" -DCMAKE_BUILD_TYPE=Release -DCD_WERROR=ON \
      -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER="$cxx" &&
      cmake --build "$dest/build" -j2 &&
      (cd "$dest/build" && cpack -G DEB)
  ) >"$dest.log" 2>&1 || fail "build in $dest failed: $(tail -n 30 "$dest.log")"
  ls "$dest"/build/certificate-decoder_*.deb
}

# tar -m: the copies' files are dated when they are made, seconds apart.
copy "$tmp/a/src"
deb1=$(build "$tmp/a/src" 022)
sleep 1
copy "$tmp/second-folder/longer/path/source"
deb2=$(build "$tmp/second-folder/longer/path/source" 002)

# The date the build system chose: the last commit, else the newest Debian
# changelog entry.
if git -C "$tmp/a/src" rev-parse --git-dir >/dev/null 2>&1; then
  want=$(git -C "$tmp/a/src" log -1 --format=%ct)
  from="the last commit"
else
  want=$(dpkg-parsechangelog -l "$tmp/a/src/build/debian/src/changelog.Debian" -S Timestamp)
  from="the Debian changelog"
fi
grep -q "SOURCE_DATE_EPOCH=$want, from $from" "$tmp/a/src.log" ||
  fail "cpack did not take SOURCE_DATE_EPOCH $want from $from: $(grep SOURCE_DATE_EPOCH "$tmp/a/src.log")"

unpack() {
  mkdir -p "$1/root" "$1/control"
  (cd "$1" && ar x "$2" && ar tv "$2" >members)
  dpkg-deb -c "$2" >"$1/contents"
  dpkg-deb -x "$2" "$1/root"
  dpkg-deb -e "$2" "$1/control"
}
if ! cmp "$deb1" "$deb2"; then
  # Which member, then which entries and files, without diffoscope.
  unpack "$tmp/x1" "$deb1"
  unpack "$tmp/x2" "$deb2"
  echo "== ar members (- first, + second)" >&2
  diff "$tmp/x1/members" "$tmp/x2/members" >&2 || true
  for m in $(ar t "$deb1"); do
    cmp -s "$tmp/x1/$m" "$tmp/x2/$m" || echo "member $m differs" >&2
  done
  echo "== tar listings (- first, + second)" >&2
  diff "$tmp/x1/contents" "$tmp/x2/contents" >&2 || true
  echo "== files that differ" >&2
  diff -r "$tmp/x1/control" "$tmp/x2/control" >&2 || true
  diff -rq "$tmp/x1/root" "$tmp/x2/root" >&2 || true
  fail "the two packages differ"
fi

# The package's own dates are that one date, not the build's.
export TZ=UTC
ar tv "$deb1" >"$tmp/members"
stamp=$(LC_ALL=C date -d "@$want" '+%b %e %H:%M %Y')
[ "$(grep -c "$stamp" "$tmp/members")" -eq "$(wc -l <"$tmp/members")" ] ||
  fail "ar members not dated $stamp: $(cat "$tmp/members")"
dpkg-deb --fsys-tarfile "$deb1" | tar -tv --full-time >"$tmp/data"
stamp=$(date -d "@$want" '+%Y-%m-%d %H:%M:%S')
! grep -v " $stamp " "$tmp/data" >"$tmp/other" || fail "files not dated $stamp: $(cat "$tmp/other")"
echo "check_reproducible: ok ($(basename "$deb1"), $(wc -c <"$deb1") bytes, SOURCE_DATE_EPOCH $want from $from)"
