#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# lintian on FILE (a .changes or .dsc), pedantic and informational tags
# shown, failing on any error or warning; the package ships no override.
# Two warnings are lintian's own age, not the package's, and are dropped
# only where this lintian is older than what it would judge: the
# Standards-Version when its Policy releases do not reach it, and the field
# Static-Built-Using when it does not know the field (Debian 12's lintian).
#   lint.sh FILE
set -eu
file=$1
fail() { echo "lint: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "lintian is not installed (tools/install-deps test)"
data=/usr/share/lintian/data
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "== lintian --pedantic --display-info $(basename "$file")"
status=0
lintian --pedantic --display-info "$file" >"$out" 2>&1 || status=$?
cat "$out"
[ "$status" -eq 0 ] || fail "lintian exited $status"
# What this lintian cannot judge, as lines of its output to drop.
standards=$(sed -n 's/^Standards-Version: //p' "$(dirname "$0")/../../debian/control")
old_age=$(mktemp)
trap 'rm -f "$out" "$old_age"' EXIT
grep -q "\"version\" : \"$standards" "$data/debian-policy/releases.json" ||
  echo " newer-standards-version $standards (current is " >>"$old_age"
grep -qx 'Static-Built-Using' "$data/fields/binary-fields" || echo ": unknown-field Static-Built-Using" >>"$old_age"
if [ -s "$old_age" ]; then
  echo "lint: this lintian is older than what it would judge; dropped: $(tr '\n' ';' <"$old_age")"
else
  echo "^$" >"$old_age"
fi
bad=$(grep -E '^[EW]: ' "$out" | grep -v -F -f "$old_age" || true)
[ -z "$bad" ] || fail "errors or warnings: $bad"
