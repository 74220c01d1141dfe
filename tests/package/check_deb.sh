#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package from the build folder, checks its contents,
# control fields, copyright file and changelogs, runs lintian on it, and runs
# the binary it holds on a fresh certificate.
#   check_deb.sh BUILD_DIR VERSION
set -eu

build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }

arch=$(dpkg --print-architecture)
# The package and CPack's staging go to the temporary folder, so that runs in
# parallel and leftovers never meet.
(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$tmp/cpack.log")"
# The upstream version and a Debian revision.
deb=$(ls "$tmp/pkg/certificate-decoder_${version}"-*"_${arch}.deb" 2>/dev/null) ||
  fail "no certificate-decoder_${version}-REVISION_${arch}.deb; cpack made: $(ls "$tmp/pkg")"

# Contents: the binary, the gzipped man page, the documents Debian asks
# for and the lintian overrides; nothing of sshwire.
dpkg-deb -c "$deb" >"$tmp/contents"
grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/certificate_decoder$' "$tmp/contents" ||
  fail "no executable usr/bin/certificate_decoder owned by root: $(cat "$tmp/contents")"
grep -Eq '^-rw-r--r-- root/root .* \./usr/share/man/man1/certificate_decoder\.1\.gz$' "$tmp/contents" ||
  fail "no usr/share/man/man1/certificate_decoder.1.gz: $(cat "$tmp/contents")"
grep -Eq '^-rwxr-xr-x root/root .* \./usr/libexec/certificate-decoder/sshd-principals$' "$tmp/contents" ||
  fail "no executable usr/libexec/certificate-decoder/sshd-principals: $(cat "$tmp/contents")"
grep -Eq '^drwxr-xr-x root/root .* \./etc/certificate-decoder/accounts/$' "$tmp/contents" ||
  fail "no policy folder etc/certificate-decoder/accounts: $(cat "$tmp/contents")"
files=$(grep -v '^d' "$tmp/contents" | awk '{print $NF}' | sort | tr '\n' ' ')
doc=./usr/share/doc/certificate-decoder
[ "$files" = "./etc/logrotate.d/certificate-decoder ./usr/bin/certificate_decoder \
./usr/libexec/certificate-decoder/sshd-principals $doc/changelog.Debian.gz $doc/changelog.gz $doc/copyright \
./usr/share/lintian/overrides/certificate-decoder ./usr/share/man/man1/certificate_decoder.1.gz " ] ||
  fail "unexpected files in the package: $files"
# The maintainer scripts that make the account and the log folder, and the
# logrotate stanza as a conffile.
dpkg-deb -e "$deb" "$tmp/control"
for script in postinst postrm; do
  [ -x "$tmp/control/$script" ] || fail "no executable $script"
done
[ "$(cat "$tmp/control/conffiles")" = /etc/logrotate.d/certificate-decoder ] ||
  fail "conffiles: $(cat "$tmp/control/conffiles")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = certificate-decoder ] || fail "Package: $(field Package)"
echo "$(field Version)" | grep -Eq "^${version}-[0-9]+\$" ||
  fail "Version: $(field Version), want ${version}-REVISION"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), want $arch"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
maintainer=$(field Maintainer)
echo "$maintainer" | grep -Eq '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[a-z]+>$' || fail "Maintainer: '$maintainer'"
case $maintainer in
  *example.*) fail "placeholder Maintainer: $maintainer (cached? reconfigure with -U CD_PACKAGE_MAINTAINER)" ;;
esac
field Description >"$tmp/description"
[ "$(head -n 1 "$tmp/description")" = "report one field of an OpenSSH certificate" ] ||
  fail "short description: $(head -n 1 "$tmp/description")"
[ "$(tail -n +2 "$tmp/description" | grep -c '^ [^ ]')" -ge 2 ] ||
  fail "no long description: $(cat "$tmp/description")"
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I cannot read the control file"
# Both archives xz-compressed.
[ "$(ar t "$deb" | tr '\n' ' ')" = "debian-binary control.tar.xz data.tar.xz " ] ||
  fail "members: $(ar t "$deb" | tr '\n' ' '), want data.tar.xz"

# Runtime dependencies: what the maintainer scripts run (adduser, setfacl),
# and what dpkg-shlibdeps finds: nothing more for a static binary, the C
# library at least for a dynamic one. The wrapper names the packaged tool.
dpkg-deb -x "$deb" "$tmp/root"
binary=$tmp/root/usr/bin/certificate_decoder
depends=$(field Depends)
if file -L "$binary" | grep -Eq 'statically linked|static-pie linked'; then
  [ "$depends" = "adduser, acl" ] || fail "static binary, yet Depends: $depends"
else
  echo "$depends" | grep -q 'libc6' || fail "dynamic binary, yet Depends: '$depends'"
fi
# Built-Using names the source packages of what was linked in statically,
# each once, at the installed versions: gcc's (libstdc++, libgcc) always,
# glibc's for the fully static binary. The build's compiler tells which gcc.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
built_using=$(field Built-Using)
echo "$built_using" | tr ',' '\n' | sed 's/^ //' | sort >"$tmp/built_using"
while read -r entry; do
  echo "$entry" | grep -Eq '^[a-z0-9][a-z0-9+.-]+ \(= [0-9][A-Za-z0-9.+~:-]*\)$' ||
    fail "Built-Using entry '$entry' in '$built_using'"
done <"$tmp/built_using"
[ -z "$(sort "$tmp/built_using" | cut -d' ' -f1 | uniq -d)" ] || fail "Built-Using names a source twice: $built_using"
source_of() { dpkg-query -W -f='${source:Package} (= ${source:Version})\n' "$1"; }
if ! "$cxx" -dM -E -x c++ /dev/null | grep -q '__clang__'; then
  source_of "libstdc++-$("$cxx" -dumpversion | cut -d. -f1)-dev" >"$tmp/want_built_using"
  if file -L "$binary" | grep -Eq 'statically linked|static-pie linked'; then
    source_of libc6-dev >>"$tmp/want_built_using"
  fi
  sort -o "$tmp/want_built_using" "$tmp/want_built_using"
  cmp -s "$tmp/want_built_using" "$tmp/built_using" ||
    fail "Built-Using: '$built_using', want '$(paste -sd, "$tmp/want_built_using" | sed 's/,/, /g')'"
fi
tr '\0' '\n' <"$tmp/root/usr/libexec/certificate-decoder/sshd-principals" | grep -qx /usr/bin/certificate_decoder ||
  fail "sshd-principals does not run /usr/bin/certificate_decoder"
gzip -t "$tmp/root/usr/share/man/man1/certificate_decoder.1.gz" || fail "man page is not gzip"

# Machine-readable copyright naming the licence, contact the maintainer.
copyright=$tmp/root/$doc/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright is not machine-readable: $(head -n 1 "$copyright")"
grep -qx 'License: Apache-2.0' "$copyright" || fail "copyright names no Apache-2.0: $(cat "$copyright")"
grep -qx "Upstream-Contact: $maintainer" "$copyright" || fail "copyright contact is not $maintainer"
# The Debian changelog's newest entry is this package, by its maintainer;
# the upstream changelog has a section for this version.
gunzip -c "$tmp/root/$doc/changelog.Debian.gz" >"$tmp/changelog.Debian"
entry() { dpkg-parsechangelog -l "$tmp/changelog.Debian" -S "$1"; }
[ "$(entry Source)" = certificate-decoder ] || fail "changelog.Debian source: $(entry Source)"
[ "$(entry Version)" = "$(field Version)" ] ||
  fail "changelog.Debian's newest entry is $(entry Version), the package $(field Version)"
[ "$(entry Maintainer)" = "$maintainer" ] || fail "changelog.Debian signed by $(entry Maintainer)"
gunzip -c "$tmp/root/$doc/changelog.gz" | grep -Fq "## [$version]" ||
  fail "changelog.gz (CHANGELOG.md) has no section for $version"

# lintian: no error, and no warning that cmake/debian/lintian-overrides does
# not explain. The whole report is shown, overridden and informational tags
# included; with --show-overrides, --fail-on would count the overridden ones
# too, so the verdict is read from the E: and W: lines.
command -v lintian >/dev/null || fail "lintian is not installed (tools/install-deps test)"
echo "== lintian --pedantic --display-info --show-overrides $(basename "$deb")"
status=0
lintian --pedantic --display-info --show-overrides --fail-on none "$deb" >"$tmp/lintian" 2>&1 || status=$?
cat "$tmp/lintian"
[ "$status" -eq 0 ] || fail "lintian exited $status"
! grep -Eq '^[EW]: ' "$tmp/lintian" || fail "lintian reports errors or warnings"

# The extracted binary on a certificate made here.
ssh-keygen -q -t ed25519 -N '' -C ca -f "$tmp/ca"
ssh-keygen -q -t ed25519 -N '' -C user -f "$tmp/user"
ssh-keygen -q -s "$tmp/ca" -I deb-check@example.com -n alice,ANY,bob -z 7 -V +1d "$tmp/user.pub"
cert=$(cut -d' ' -f2 "$tmp/user-cert.pub")
out=$(cd "$tmp" && TZ=UTC "$binary" -logsdir "$tmp/logs" -cert "$cert") || fail "run exited $?"
[ "$out" = "$(printf 'alice\nbob')" ] || fail "principals printed: '$out'"
out=$(cd "$tmp" && TZ=UTC "$binary" --logsdir="$tmp/logs" -cert="$cert" -output=k) || fail "run exited $?"
[ "$out" = deb-check@example.com ] || fail "key id printed: '$out'"
log=$tmp/logs/tamsel-certificate_decoder.log
[ "$(wc -l <"$log")" -eq 4 ] || fail "log holds: $(cat "$log")"
grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Returning Valid Principals: \[\]string\{"alice", "ANY", "bob"\}$' "$log" ||
  fail "no principals line in the log: $(cat "$log")"
echo "check_deb: ok ($(basename "$deb"), Depends: '${depends}')"
