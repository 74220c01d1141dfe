#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# tools/install-deps: --help lists every group and succeeds, no group is an
# error, and docs/testing.md's table of groups holds what the script installs
# for each (a group named in a row stands for its packages).
#   check_install_deps.sh SOURCE_DIR
set -eu

src=$1
deps=$src/tools/install-deps
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_install_deps: $*" >&2; exit 1; }

"$deps" --help >"$tmp/help" 2>&1 || fail "--help exited $?"
status=0
"$deps" >"$tmp/none.out" 2>"$tmp/none.err" || status=$?
[ "$status" -eq 2 ] || fail "with no group: exit status $status, not 2"
[ ! -s "$tmp/none.out" ] && cmp -s "$tmp/help" "$tmp/none.err" || fail "with no group: not the usage on standard error"

sed -n '/Groups:$/,/^[^ ]/s/^  \([a-z][a-z-]*\)  .*/\1/p' "$tmp/help" | sort >"$tmp/groups"
[ -s "$tmp/groups" ] || fail "--help lists no group"

# The table's rows: | `group` | for | packages |
sed -n 's/^| `\([a-z-]*\)` |.*| \([^|]*\) |$/\1 \2/p' "$src/docs/testing.md" >"$tmp/rows"
cut -d' ' -f1 "$tmp/rows" | sort >"$tmp/documented"
cmp -s "$tmp/groups" "$tmp/documented" ||
  fail "docs/testing.md documents the groups $(tr '\n' ' ' <"$tmp/documented")but --help lists $(tr '\n' ' ' <"$tmp/groups")"

while read -r group packages; do
  "$deps" --list "$group" | sort -u >"$tmp/want" || fail "--list $group exited $?"
  # The packages are the backquoted words; a group's name stands for its list.
  printf '%s\n' "$packages" | grep -o '`[^`]*`' | tr -d '`' | tr ' ' '\n' | while read -r word; do
    if grep -qx -- "$word" "$tmp/groups"; then "$deps" --list "$word"; else echo "$word"; fi
  done | sort -u >"$tmp/have"
  cmp -s "$tmp/want" "$tmp/have" || fail "docs/testing.md, group $group: missing $(comm -23 "$tmp/want" "$tmp/have" | tr '\n' ' ')extra $(comm -13 "$tmp/want" "$tmp/have" | tr '\n' ' ')"
done <"$tmp/rows"
echo "check_install_deps: ok, $(wc -l <"$tmp/groups") groups"
