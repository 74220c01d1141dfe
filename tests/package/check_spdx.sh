#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Every source file of the tree carries the licence line, and tools/spdx,
# which the tree is kept that way with, puts it where each syntax needs it
# and changes nothing on a second run.
#   check_spdx.sh SOURCE_DIR
set -eu

src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_spdx: $*" >&2; exit 1; }

"$src/tools/spdx" --check "$src" >"$tmp/missing" || fail "$(cat "$tmp/missing")"

# A scratch tree outside git, one file per kind, with build/ to be skipped
# and files that are no source (JSON, data that happens to start with #!).
tree=$tmp/tree
mkdir -p "$tree/a" "$tree/build" "$tree/data"
printf 'int x;\n' >"$tree/a/x.cpp"
printf '#!/bin/sh\necho hi\n' >"$tree/a/run.sh"
printf '#!/usr/bin/env bash\ntrue\n' >"$tree/a/tool"
chmod +x "$tree/a/tool"
printf 'project(x)\n' >"$tree/CMakeLists.txt"
printf '.TH X 1\n' >"$tree/a/x.1"
printf '// SPDX-License-Identifier: MIT\nint y;\n' >"$tree/a/other.h"
printf '{"a": 1}\n' >"$tree/a/p.json"
printf '#!not a script\n' >"$tree/data/blob"
printf 'int z;\n' >"$tree/build/generated.cpp"

"$src/tools/spdx" "$tree" >/dev/null
cp -r "$tree" "$tmp/first"
"$src/tools/spdx" "$tree" >"$tmp/second"
[ ! -s "$tmp/second" ] || fail "second run changed: $(cat "$tmp/second")"
diff -r "$tmp/first" "$tree" >/dev/null || fail "second run changed the files"
"$src/tools/spdx" --check "$tree" >/dev/null || fail "--check fails right after a run"

lic='SPDX-License-Identifier: Apache-2.0'
want() {
  head -n "$(printf '%s\n' "$2" | wc -l)" "$tree/$1" >"$tmp/got"
  printf '%s\n' "$2" >"$tmp/want"
  cmp -s "$tmp/want" "$tmp/got" || fail "$1 starts with: $(cat "$tmp/got")"
}
want a/x.cpp "// $lic
int x;"
want a/run.sh "#!/bin/sh
# $lic
echo hi"
want a/tool "#!/usr/bin/env bash
# $lic"
want CMakeLists.txt "# $lic
project(x)"
want a/x.1 ".\\\" $lic
.TH X 1"
want a/other.h "// SPDX-License-Identifier: MIT
int y;"
want a/p.json '{"a": 1}'
want data/blob '#!not a script'
want build/generated.cpp 'int z;'
[ -x "$tree/a/tool" ] || fail "a/tool lost its mode"

echo "check_spdx: ok"
