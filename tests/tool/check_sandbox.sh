#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The built tool enters its sandbox where it should, seen by strace: after
# the log's first line and before anything of the certificate is read
# (no_new_privs, then the filter, both accepted), with no file opened after
# it, and no call of a whole run refused by it, on each selector and on a
# failure.
#   check_sandbox.sh TOOL_BINARY CERT_DIR
set -eu

tool=$1
certs=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_sandbox: $*" >&2; exit 1; }
command -v strace >/dev/null || fail "strace not found (tools/install-deps test)"

cert() { awk '{ printf "%s", $2 }' "$certs/$1-cert.pub"; }
principals=$(cert ed25519-user-50principals)
# The number of the first line of the trace that matches, empty when none does.
line() { grep -nE -m1 -- "$1" "$tmp/trace" | cut -d: -f1 || true; }
text_line() { grep -nF -m1 -- "$1" "$tmp/trace" | cut -d: -f1 || true; }

# check NAME STATUS REPORT ARGS...: REPORT starts the log's second line;
# standard output goes to $out.
out=/dev/null
check() {
  name=$1 status=$2 report=$3
  shift 3
  rm -rf "$tmp/logs"
  got=0
  strace -f -qq -s 64 -o "$tmp/trace" "$tool" -logsdir="$tmp/logs" -logfilename=f.log "$@" \
    >"$out" 2>"$tmp/err" || got=$?
  [ "$got" = "$status" ] || fail "$name: exit status $got, expected $status: $(cat "$tmp/err")"
  started=$(line 'Certificate Decoder Started')
  privs=$(line 'prctl\(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0\) += 0$')
  filter=$(line 'prctl\(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, \{len=[0-9]+, filter=0x[0-9a-f]+\}\) += 0$')
  reported=$(text_line "iov_base=\"$report")
  [ -n "$started" ] || fail "$name: no first log line in the trace"
  [ -n "$privs" ] || fail "$name: no_new_privs not set"
  [ -n "$filter" ] || fail "$name: no filter installed"
  [ -n "$reported" ] || fail "$name: no log line starting \"$report\""
  [ "$started" -lt "$privs" ] && [ "$privs" -lt "$filter" ] && [ "$filter" -lt "$reported" ] ||
    fail "$name: first line at $started, no_new_privs at $privs, filter at $filter, report at $reported"
  if [ "$status" = 0 ] || [ "$out" = /dev/full ]; then
    printed=$(line '^([0-9]+ +)?writev?\(1, ')
    [ -n "$printed" ] && [ "$filter" -lt "$printed" ] || fail "$name: standard output not written after the filter"
  fi
  after=$(sed -n "$((filter + 1)),\$p" "$tmp/trace")
  opened=$(printf '%s\n' "$after" | grep -E '^([0-9]+ +)?(open|openat|execve|socket)\(' || true)
  [ -z "$opened" ] || fail "$name: after the filter: $opened"
  refused=$(printf '%s\n' "$after" | grep -F 'EPERM' || true)
  [ -z "$refused" ] || fail "$name: refused by the filter: $refused"
}

check principals 0 'Returning Valid Principals: []string{' -output=p -cert="$principals"
check key_id 0 'Returning Key ID: ' -output=k -cert="$principals"
check serial 0 'Returning Serial ID: ' -output=s -cert="$principals"
check valid_before 0 'Returning Valid Before: ' -output=v -cert="$principals"
out=/dev/full
check full_output 1 'Returning Key ID: ' -output=k -cert="$principals"
[ -n "$(text_line 'Error writing to standard output: no space left on device')" ] ||
  fail "full_output: no line for the failed write"
out=/dev/null
check base64_failure 1 'Error decoding Base64' -cert='not base64!'
check reading_failure 1 'Error parsing Wire SSH' -cert="$(printf '%s' "$principals" | cut -c1-200)"
# A plain Ed25519 key, no certificate.
check plain_key 1 'SSH key of type ssh-ed25519 is not a certificate' \
  -cert=AAAAC3NzaC1lZDI1NTE5AAAAIAUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUF
