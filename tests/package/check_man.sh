#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The man page renders without a single warning, every entry under FILES is
# a paragraph of its own, the built page carries the package's version, and
# its rendered text names every option and every exit status.
#   check_man.sh SOURCE_PAGE [BUILT_OR_INSTALLED_PAGE]
# The version is debian/changelog's, beside the source page's folder.
set -eu

source_page=$1
page=${2:-$1}
changelog=$(dirname "$source_page")/../debian/changelog
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_man: $*" >&2; exit 1; }

case $page in
  *.gz) gzip -dc "$page" >"$tmp/page.1" ;;
  *) cp "$page" "$tmp/page.1" ;;
esac
for roff in "$source_page" "$tmp/page.1"; do
  groff -man -ww -z "$roff" >"$tmp/lint" 2>&1 || fail "groff exited $?: $(cat "$tmp/lint")"
  [ ! -s "$tmp/lint" ] || fail "groff warns: $(cat "$tmp/lint")"
  if command -v mandoc >/dev/null 2>&1; then
    mandoc -T lint "$roff" >"$tmp/lint" 2>&1 || fail "mandoc: $(cat "$tmp/lint")"
  fi
done

# Under FILES, a path alone on a .I or .B line after the end of a sentence or
# a paragraph starts an entry, and must then follow .TP: without it the entry
# runs on inside the one before. A path inside a sentence is left alone.
awk '
  /^\.SH/ { files = ($0 ~ /^\.SH "?FILES"?$/); prev = ""; next }
  files && /^\.[IB] \/[^ ]*$/ && prev != ".TP" &&
    (prev ~ /[.:;]$/ || prev ~ /^\.(PP|LP|P|IP|RE|EE|RS)( |$)/) {
    printf "line %d: %s follows \"%s\", not .TP\n", NR, $2, prev; bad = 1
  }
  { prev = $0 }
  END { exit bad }' "$source_page" >"$tmp/files" || fail "a FILES entry without .TP: $(cat "$tmp/files")"

# The version: taken from the build, and the changelog's upstream version.
grep -q '^\.TH .*"certificate_decoder @PROJECT_VERSION@"' "$source_page" ||
  fail ".TH of $source_page does not take @PROJECT_VERSION@ from the build"
if [ "$page" != "$source_page" ]; then
  want=$(sed -n '1s/^certificate-decoder (\([0-9][0-9.]*\)[-+~].*/\1/p' "$changelog")
  [ -n "$want" ] || fail "no version in the first line of $changelog"
  grep -q "^\.TH .*\"certificate_decoder $want\"" "$tmp/page.1" ||
    fail "$page: $(grep '^\.TH' "$tmp/page.1"), but debian/changelog is at $want"
fi

# Plain ASCII text, as man gives it on a pipe, at a fixed width.
LC_ALL=C MANWIDTH=80 man -l "$page" >"$tmp/page.txt" 2>"$tmp/man.err" ||
  fail "man -l exited $?: $(cat "$tmp/man.err")"
[ ! -s "$tmp/man.err" ] || fail "man -l warns: $(cat "$tmp/man.err")"

sed -n '/^OPTIONS/,/^FIELD SELECTORS/p' "$tmp/page.txt" >"$tmp/options.txt"
for option in cert output default_role logsdir logfilename h help; do
  grep -Ewq -- "-$option" "$tmp/options.txt" || fail "option -$option not described"
  grep -Ewq -- "--$option" "$tmp/options.txt" || fail "option --$option not described"
done
# Filled text breaks and pads lines anywhere: compare with blanks squeezed.
tr -s ' \n' '  ' <"$tmp/options.txt" >"$tmp/options.flat"
for default in '"BASE64"' '"p"' '"ANY"' '"/var/log/corvane"' '"tamsel-certificate_decoder.log"'; do
  grep -Fq -- "Default: $default" "$tmp/options.flat" || fail "no default $default"
done
sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$tmp/page.txt" >"$tmp/exit.txt"
for status in 0 1 2 SIGPIPE; do
  grep -Eq "^ +$status( |\$)" "$tmp/exit.txt" || fail "no exit status $status"
done
for selector in k s v p; do
  sed -n '/^FIELD SELECTORS/,/^EXIT STATUS/p' "$tmp/page.txt" | grep -Eq "^ +$selector( |\$)" ||
    fail "no field selector $selector"
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES EXAMPLES SECURITY; do
  grep -q "^$section" "$tmp/page.txt" || fail "no section $section"
done
echo "check_man: ok"
