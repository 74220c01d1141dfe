#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The man page renders without a single warning, and its rendered text names
# every option and every exit status.
#   check_man.sh SOURCE_PAGE [INSTALLED_PAGE]
set -eu

source_page=$1
page=${2:-$1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_man: $*" >&2; exit 1; }

groff -man -ww -z "$source_page" >"$tmp/lint" 2>&1 || fail "groff exited $?: $(cat "$tmp/lint")"
[ ! -s "$tmp/lint" ] || fail "groff warns: $(cat "$tmp/lint")"
if command -v mandoc >/dev/null 2>&1; then
  mandoc -T lint "$source_page" >"$tmp/lint" 2>&1 || fail "mandoc: $(cat "$tmp/lint")"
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
