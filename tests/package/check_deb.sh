#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages twice: once with tools/build-package and the
# suite run by the build (as a build daemon builds), and once from the
# source package that tools/build-package --source makes, unpacked with
# dpkg-source -x in a folder of another path, seconds later, under another
# umask, and built with nocheck. Checks that each .deb is the same bytes
# both times (so the source package rebuilds the packages, and nocheck
# changes none of them); lints the source package; then checks the
# packages' contents, modes, conffiles, control fields, copyright file and
# changelogs, runs lintian on the .changes, and runs the packaged binary
# on a fresh certificate.
#   check_deb.sh SOURCE_DIR
set -eu

src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }
# dpkg-buildpackage takes the date from the changelog; a caller's value
# would hide that.
unset SOURCE_DATE_EPOCH

log=$tmp/one.log
mkdir -p "$tmp/t"
(umask 022 && TMPDIR=$tmp/t DEB_BUILD_OPTIONS=parallel=2 "$src/tools/build-package" "$tmp/one") >"$log" 2>&1 ||
  fail "tools/build-package failed: $(tail -n 60 "$log")"
# The suite's summary, or run-suite's word that it was not run.
grep -E '^(run-suite: |[0-9]+% tests passed)' "$log" || fail "the build ran no suite: $(tail -n 40 "$log")"
sleep 1
log=$tmp/source.log
"$src/tools/build-package" --source "$tmp/source" >"$log" 2>&1 || fail "tools/build-package --source failed: $(tail -n 40 "$log")"
dsc=$(ls "$tmp"/source/*.dsc)
sh "$(dirname "$0")/lint.sh" "$dsc" || fail "lintian on the source package"
rebuild=$tmp/second-folder/longer/path
mkdir -p "$rebuild"
log=$tmp/two.log
(umask 002 && dpkg-source -x "$dsc" "$rebuild/certificate-decoder" &&
  cd "$rebuild/certificate-decoder" &&
  DEB_BUILD_OPTIONS="nocheck parallel=2" DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -us -uc -b) >"$log" 2>&1 ||
  fail "the build from the source package failed: $(tail -n 40 "$log")"
mkdir "$tmp/two"
mv "$rebuild"/*.deb "$tmp/two/"

arch=$(dpkg --print-architecture)
version=$("$src/tools/package-version" "$src")
upstream=${version%-*}
release=${upstream%%+git*}
deb=$tmp/one/certificate-decoder_${version}_$arch.deb
dev=$tmp/one/libsshwire-dev_${version}_$arch.deb
dbgsym=$tmp/one/certificate-decoder-dbgsym_${version}_$arch.deb
changes=$tmp/one/certificate-decoder_${version}_$arch.changes
for f in "$deb" "$dev" "$dbgsym" "$changes"; do
  [ -f "$f" ] || fail "no $(basename "$f"); tools/build-package made: $(ls "$tmp/one")"
done

# Reproducible: the same bytes from both builds. On a difference, which
# member and which files differ.
unpack() {
  mkdir -p "$1/root" "$1/control"
  (cd "$1" && ar x "$2" && ar tv "$2" >members)
  dpkg-deb -c "$2" >"$1/contents"
  dpkg-deb -x "$2" "$1/root"
  dpkg-deb -e "$2" "$1/control"
}
for f in "$deb" "$dev" "$dbgsym"; do
  name=$(basename "$f")
  cmp -s "$f" "$tmp/two/$name" && continue
  unpack "$tmp/x1" "$f"
  unpack "$tmp/x2" "$tmp/two/$name"
  echo "== $name: ar members (- first, + second)" >&2
  diff "$tmp/x1/members" "$tmp/x2/members" >&2 || true
  echo "== tar listings" >&2
  diff "$tmp/x1/contents" "$tmp/x2/contents" >&2 || true
  echo "== files that differ" >&2
  diff -r "$tmp/x1/control" "$tmp/x2/control" >&2 || true
  diff -rq "$tmp/x1/root" "$tmp/x2/root" >&2 || true
  fail "the two builds of $name differ"
done
# Every date in them is the newest changelog entry's.
dpkg-deb -x "$deb" "$tmp/root"
doc=usr/share/doc/certificate-decoder
gunzip -c "$tmp/root/$doc/changelog.Debian.gz" >"$tmp/changelog.Debian"
epoch=$(dpkg-parsechangelog -l "$tmp/changelog.Debian" -S Timestamp)
stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
for f in "$deb" "$dev"; do
  dpkg-deb --fsys-tarfile "$f" | TZ=UTC tar -tv --full-time >"$tmp/dates"
  ! grep -v " $stamp " "$tmp/dates" >"$tmp/other" || fail "$(basename "$f"): files not dated $stamp: $(cat "$tmp/other")"
done

# Contents and modes: the tool, its man page, the wrapper, the policy
# folder, the logrotate stanza and the documents Debian asks for.
dpkg-deb -c "$deb" >"$tmp/contents"
for entry in '-rwxr-xr-x ./usr/bin/certificate_decoder' '-rwxr-xr-x ./usr/libexec/certificate-decoder/sshd-principals' \
  '-rw-r--r-- ./usr/share/man/man1/certificate_decoder.1.gz' '-rw-r--r-- ./etc/logrotate.d/certificate-decoder' \
  'drwxr-xr-x ./etc/certificate-decoder/accounts/'; do
  awk -v mode="${entry% *}" -v path="${entry#* }" '$1 == mode && $2 == "root/root" && $NF == path { found = 1 }
    END { exit !found }' "$tmp/contents" || fail "no '$entry' owned by root: $(cat "$tmp/contents")"
done
files=$(grep -v '^d' "$tmp/contents" | awk '{print $NF}' | sort | tr '\n' ' ')
[ "$files" = "./etc/logrotate.d/certificate-decoder ./usr/bin/certificate_decoder \
./usr/libexec/certificate-decoder/sshd-principals ./$doc/changelog.Debian.gz ./$doc/changelog.gz ./$doc/copyright \
./usr/share/man/man1/certificate_decoder.1.gz " ] || fail "unexpected files in the package: $files"
dpkg-deb -c "$dev" | grep -v '^d' | awk '{print $1, $NF}' | sed "s|/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/|/TRIPLET/|" |
  grep -v ' ./usr/share/doc/' | sort >"$tmp/dev"
cat >"$tmp/want_dev" <<LIST
-rw-r--r-- ./usr/include/sshwire/cursor.h
-rw-r--r-- ./usr/include/sshwire/key_line.h
-rw-r--r-- ./usr/include/sshwire/result.h
-rw-r--r-- ./usr/include/sshwire/sshwire.h
-rw-r--r-- ./usr/lib/TRIPLET/cmake/sshwire/sshwireConfig.cmake
-rw-r--r-- ./usr/lib/TRIPLET/cmake/sshwire/sshwireConfigVersion.cmake
-rw-r--r-- ./usr/lib/TRIPLET/cmake/sshwire/sshwireTargets-release.cmake
-rw-r--r-- ./usr/lib/TRIPLET/cmake/sshwire/sshwireTargets.cmake
-rw-r--r-- ./usr/lib/TRIPLET/libsshwire.a
-rw-r--r-- ./usr/lib/TRIPLET/pkgconfig/sshwire.pc
LIST
diff "$tmp/want_dev" "$tmp/dev" >"$tmp/diff" || fail "libsshwire-dev's files (- expected, + found): $(cat "$tmp/diff")"
# The maintainer scripts that make the account and the log folder, and the
# logrotate stanza as the one conffile.
dpkg-deb -e "$deb" "$tmp/control"
for script in postinst postrm; do
  [ -x "$tmp/control/$script" ] || fail "no executable $script"
done
[ "$(cat "$tmp/control/conffiles")" = /etc/logrotate.d/certificate-decoder ] ||
  fail "conffiles: $(cat "$tmp/control/conffiles")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = certificate-decoder ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), want $arch"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(dpkg-deb -f "$dev" Multi-Arch)" = same ] || fail "libsshwire-dev Multi-Arch: $(dpkg-deb -f "$dev" Multi-Arch)"
maintainer=$(field Maintainer)
echo "$maintainer" | grep -Eq '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[a-z]+>$' || fail "Maintainer: '$maintainer'"
field Description >"$tmp/description"
[ "$(head -n 1 "$tmp/description")" = "report one field of an OpenSSH certificate" ] ||
  fail "short description: $(head -n 1 "$tmp/description")"
[ "$(ar t "$deb" | tr '\n' ' ')" = "debian-binary control.tar.xz data.tar.xz " ] ||
  fail "members: $(ar t "$deb" | tr '\n' ' ')"
# Depends: the C library from shlibs, and what the maintainer scripts run.
depends=$(field Depends)
binary=$tmp/root/usr/bin/certificate_decoder
echo "$depends" | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)(,|$)' || fail "Depends has no libc6 from shlibs: $depends"
for dep in adduser acl; do
  echo "$depends" | tr ',' '\n' | sed 's/^ //' | grep -qx "$dep" || fail "Depends has no $dep: $depends"
done
readelf -dW "$binary" | grep -q '(NEEDED).*\[libc\.so\.6\]' || fail "the packaged binary does not load libc.so.6"
# Static-Built-Using: gcc's source, whose libstdc++ and libgcc are linked
# in, at the installed version, and nothing else (the C library is not
# linked in); no Built-Using, which is for what a licence needs.
want=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "libstdc++-$(c++ -dumpversion | cut -d. -f1)-dev")
[ "$(field Static-Built-Using)" = "$want" ] || fail "Static-Built-Using: '$(field Static-Built-Using)', want '$want'"
[ -z "$(field Built-Using)" ] || fail "Built-Using: '$(field Built-Using)'"
tr '\0' '\n' <"$tmp/root/usr/libexec/certificate-decoder/sshd-principals" | grep -qx /usr/bin/certificate_decoder ||
  fail "sshd-principals does not run /usr/bin/certificate_decoder"

# Machine-readable copyright naming the licence, contact the maintainer.
copyright=$tmp/root/$doc/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright is not machine-readable: $(head -n 1 "$copyright")"
grep -qx 'License: Apache-2.0' "$copyright" || fail "copyright names no Apache-2.0"
grep -qx "Upstream-Contact: $maintainer" "$copyright" || fail "copyright contact is not $maintainer"
# The packaged changelog starts with the version built, by the maintainer;
# the upstream changelog has the release's section.
entry() { dpkg-parsechangelog -l "$tmp/changelog.Debian" -S "$1"; }
[ "$(entry Version)" = "$version" ] || fail "changelog.Debian starts with $(entry Version), the package is $version"
[ "$(entry Maintainer)" = "$maintainer" ] || fail "changelog.Debian signed by $(entry Maintainer)"
gunzip -c "$tmp/root/$doc/changelog.gz" | grep -Fq "## [$release]" ||
  fail "changelog.gz (CHANGELOG.md) has no section for $release"

# lintian on the upload: no error and no warning.
! dpkg-deb -c "$deb" | grep -q lintian || fail "the package ships lintian overrides"
sh "$(dirname "$0")/lint.sh" "$changes" || fail "lintian on $(basename "$changes")"

# The extracted binary on a certificate made here.
ssh-keygen -q -t ed25519 -N '' -C ca -f "$tmp/ca"
ssh-keygen -q -t ed25519 -N '' -C user -f "$tmp/user"
ssh-keygen -q -s "$tmp/ca" -I deb-check@example.com -n alice,ANY,bob -z 7 -V +1d "$tmp/user.pub"
cert=$(cut -d' ' -f2 "$tmp/user-cert.pub")
out=$(cd "$tmp" && TZ=UTC "$binary" -logsdir "$tmp/logs" -cert "$cert") || fail "run exited $?"
[ "$out" = "$(printf 'alice\nbob')" ] || fail "principals printed: '$out'"
out=$(cd "$tmp" && TZ=UTC "$binary" --logsdir="$tmp/logs" -cert="$cert" -output=k) || fail "run exited $?"
[ "$out" = deb-check@example.com ] || fail "key id printed: '$out'"
echo "check_deb: ok ($(basename "$deb"), Depends: '$depends', Static-Built-Using: '$want', the same bytes from both builds)"
