#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): ctest names the
# tests that did not run but never prints their output, so this lists each
# skipped test with the reason it gave, read from ctest's log of the run.
#   skip_reasons.sh BUILD_DIR/Testing/Temporary
# A GoogleTest case gives it after "FILE:LINE: Skipped" (ctest skips it on
# "[  SKIPPED ]"); a test that exits with 77 prints it on lines of their own,
# "SKIP: reason" or "SKIPPED: reason" (ctest's log does not keep the exit
# status: a passed test with such lines is taken as one of these). Always
# exits 0: the list only informs.
# While ctest runs, its log is LastTest.log.tmp (renamed when ctest ends): a
# LastTest.log alone is the run before.
log=$(ls -t "$1"/LastTest.log.tmp* 2>/dev/null | head -n 1)
[ -n "$log" ] && [ -r "$log" ] || exit 0
awk '
  function flush() {
    if (name != "" && (skipped || (passed && noted != ""))) {
      if (reason == "") reason = noted
      lines = lines sprintf("\t%s: %s\n", name, reason == "" ? "(no reason printed)" : reason)
    }
    name = ""
  }
  /^[0-9]+\/[0-9]+ Test: / {
    flush(); name = substr($0, index($0, ": ") + 2); skipped = passed = 0; reason = noted = ""; next
  }
  /^Output:$/ && name != "" { out = 1; dashes = 1; next }
  out && dashes { dashes = 0; next }
  out && /^<end of output>$/ { out = 0; next }
  out {
    if (after_skip) { reason = $0; after_skip = 0 }
    if ($0 ~ /: Skipped$/) after_skip = 1
    if ($0 ~ /^SKIP(PED)?: /) { sub(/^SKIP(PED)?: /, ""); noted = noted (noted == "" ? "" : "; ") $0 }
    next
  }
  /^Skip regular expression found in output/ { skipped = 1 }
  /^Test Passed\.$/ { passed = 1 }
  END {
    flush()
    if (lines != "") printf "Why they did not run:\n%s", lines
  }' "$log"
exit 0
