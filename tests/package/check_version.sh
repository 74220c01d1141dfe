#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# tools/package-version in a scratch repository: the release commit gets
# the changelog's version, each later commit a snapshot version that sorts
# after the release and after every earlier commit's, also across releases
# that change only the Debian revision, two commits with as many commits
# since the release differ, the next release sorts after all snapshots, and
# a tree without git gets the release's version.
#   check_version.sh SOURCE_DIR
set -eu

src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_version: $*" >&2; exit 1; }

repo=$tmp/repo
mkdir -p "$repo/tools" "$repo/debian"
cp "$src/tools/package-version" "$repo/tools/"
entry() {
  printf 'certificate-decoder (%s) unstable; urgency=medium\n\n  * Release.\n\n -- A <a@b.org>  Thu, 17 Dec 2026 12:00:00 +0000\n\n' "$1"
}
entry 0.1.0-1 >"$repo/debian/changelog"
g() { git -C "$repo" -c user.name=t -c user.email=t@t "$@"; }
g init -q
g add -A
g commit -qm first
main=$(g symbolic-ref --short HEAD)
version() { "$repo/tools/package-version" "$repo"; }
later() { dpkg --compare-versions "$2" gt "$1" || fail "$2 does not sort after $1"; }

v_first=$(version)
# The release: its changelog entry on top, in a commit of its own.
{ entry 0.2.0-1; cat "$repo/debian/changelog"; } >"$repo/debian/changelog.new"
mv "$repo/debian/changelog.new" "$repo/debian/changelog"
g commit -qam release
v0=$(version)
[ "$v0" = 0.2.0-1 ] || fail "release commit: $v0"
later "$v_first" "$v0"
echo a >"$repo/a"; g add a; g commit -qm a
v1=$(version)
echo "$v1" | grep -Eq '^0\.2\.0\+git1\.[0-9a-f]{9}-1$' || fail "first commit after the release: $v1"
echo b >"$repo/b"; g add b; g commit -qm b
v2=$(version)
later "$v0" "$v1"
later "$v1" "$v2"
# A commit elsewhere with as many commits since the release.
g checkout -q -b other HEAD~1
echo c >"$repo/c"; g add c; g commit -qm c
v2b=$(version)
[ "$v2b" != "$v2" ] || fail "two commits got $v2"
echo "$v2b" | grep -q '+git2\.' || fail "count on the other branch: $v2b"
# Edits elsewhere in the changelog do not reset the count.
g checkout -q "$main"
printf '\n' >>"$repo/debian/changelog"; g commit -qam tail
v3=$(version)
echo "$v3" | grep -q '+git3\.' || fail "a change below the top line reset the count: $v3"
later "$v2" "$v3"
# Re-dating the top entry cuts the release again: that commit is the release.
sed -i '0,/^ -- /s/12:00:00/13:00:00/' "$repo/debian/changelog"; g commit -qam redate
[ "$(version)" = 0.2.0-1 ] || fail "the commit that dates the release: $(version)"
echo d >"$repo/d"; g add d; g commit -qm d
v5=$(version)
echo "$v5" | grep -q '+git5\.' || fail "after the re-dated release, the count is not since the upstream version: $v5"
later "$v3" "$v5"
# A release of the Debian revision alone, then commits after it: each
# snapshot still sorts after every earlier one, the old revision's too.
for n in 1 2 3 4 5 6 7 8 9 10; do echo "$n" >"$repo/e"; g add e; g commit -qm "e$n"; done
v15=$(version)
{ entry 0.2.0-2; cat "$repo/debian/changelog"; } >"$repo/debian/changelog.new"
mv "$repo/debian/changelog.new" "$repo/debian/changelog"
g commit -qam "release 0.2.0-2"
[ "$(version)" = 0.2.0-2 ] || fail "the revision's release commit: $(version)"
echo f >"$repo/f"; g add f; g commit -qm f
v17=$(version)
echo "$v17" | grep -Eq '^0\.2\.0\+git17\.[0-9a-f]{9}-2$' || fail "first commit after 0.2.0-2: $v17"
later "$v15" "$v17"
later 0.2.0-2 "$v17"
# The next release sorts after every snapshot.
later "$v17" 0.2.1-1
later "$v17" 0.3.0~rc1-1
# A tarball: no git, the release.
mkdir "$tmp/tarball"
(cd "$repo" && tar --exclude=.git -cf - .) | (cd "$tmp/tarball" && tar -xf -)
[ "$("$tmp/tarball/tools/package-version" "$tmp/tarball")" = 0.2.0-2 ] || fail "without git: not 0.2.0-2"
echo "check_version: ok ($v0 < $v1 < $v2 < $v3 < $v5 < $v15 < $v17 < 0.2.1-1; $v2b beside $v2)"
