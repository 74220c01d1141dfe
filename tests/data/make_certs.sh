#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the certificate fixtures in certs/ with ssh-keygen, as an independent
# producer of the wire format the reader must accept. Each NAME-cert.pub gets
# a NAME.expect written from the options handed to ssh-keygen and the public
# keys it was given, never read back from a certificate, so a reader and this
# script cannot agree on a mistake by sharing code.
#
# Key material and nonces are new on every run; the expect files hold only
# what the options and the generated public keys fix, so rerunning is safe.
# Private keys stay in a temporary folder that is removed on exit. The new
# fixtures are made in a folder beside certs/ and replace the old ones only
# once every one of them is made, so a failure leaves certs/ as it was.
#
# OpenSSH 10 makes no DSA keys. Where this ssh-keygen refuses them, the DSA
# fixtures already in certs/ are kept as they are (and named on the way),
# so DSA decoding stays covered.
#
# Expect lines are KEY=VALUE (value = everything after the first "="):
#   principals: comma-separated, or <none> for an empty field;
#   critical, extensions: NAME or NAME=VALUE items joined by ";", in the
#   order the certificate must hold them, or <none>;
#   key_bytes: hex of the point (ECDSA kinds) or the 32 key bytes (Ed25519).
set -euo pipefail
export LC_ALL=C
export TZ=UTC  # ssh-keygen reads -V times as local time

here=$(cd "$(dirname "$0")" && pwd)
out=$here/certs
mkdir -p "$out"
work=$(mktemp -d)
new=$(mktemp -d "$here/.certs-new.XXXXXX")
trap 'rm -rf "$work" "$new"' EXIT

readonly U64_MAX=18446744073709551615
readonly VENDOR=@openssh.com

declare -A KIND ALG BITS CURVE HEX APP

die() { echo "make_certs.sh: $*" >&2; exit 1; }

# ---- wire helpers (for the security-key public keys ssh-keygen cannot make
# without hardware) ----------------------------------------------------------

u32() {
  local n=$1
  # shellcheck disable=SC2059
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' \
    $((n >> 24 & 255)) $((n >> 16 & 255)) $((n >> 8 & 255)) $((n & 255)))"
}
wire_text() { u32 "${#1}"; printf '%s' "$1"; }
wire_file() { u32 "$(wc -c <"$1")"; cat "$1"; }
to_hex() { od -An -v -tx1 | tr -d ' \n'; }
blob_of() { cut -d' ' -f2 "$1" | base64 -d; }

# ---- keys -------------------------------------------------------------------

# newkey NAME rsa|dsa|ecdsa|ed25519 [BITS]
newkey() {
  local name=$1 type=$2 bits=${3:-}
  ssh-keygen -q -t "$type" ${bits:+-b "$bits"} -N '' -C '' -f "$work/$name"
  rm -f "$work/$name"-cert.pub
  KIND[$name]=$type
  case $type in
    rsa) ALG[$name]=ssh-rsa; BITS[$name]=$bits ;;
    dsa) ALG[$name]=ssh-dss; BITS[$name]=1024 ;;
    ecdsa)
      ALG[$name]=ecdsa-sha2-nistp$bits
      CURVE[$name]=nistp$bits
      local len=$((1 + 2 * ((bits + 7) / 8)))
      HEX[$name]=$(blob_of "$work/$name.pub" | tail -c "$len" | to_hex) ;;
    ed25519)
      ALG[$name]=ssh-ed25519
      HEX[$name]=$(blob_of "$work/$name.pub" | tail -c 32 | to_hex) ;;
  esac
}

# newsk NAME sk-ecdsa|sk-ed25519 DONOR: a security-key public key whose key
# bytes are those of the plain key DONOR, with application "ssh:".
newsk() {
  local name=$1 type=$2 donor=$3 alg
  blob_of "$work/$donor.pub" | tail -c "$((${#HEX[$donor]} / 2))" >"$work/$name.point"
  case $type in
    sk-ecdsa)
      alg=sk-ecdsa-sha2-nistp256$VENDOR
      { wire_text "$alg"; wire_text nistp256; wire_file "$work/$name.point"; wire_text ssh:; } >"$work/$name.blob"
      CURVE[$name]=nistp256 ;;
    sk-ed25519)
      alg=sk-ssh-ed25519$VENDOR
      { wire_text "$alg"; wire_file "$work/$name.point"; wire_text ssh:; } >"$work/$name.blob" ;;
  esac
  printf '%s %s\n' "$alg" "$(base64 -w0 <"$work/$name.blob")" >"$work/$name.pub"
  KIND[$name]=$type ALG[$name]=$alg HEX[$name]=${HEX[$donor]} APP[$name]=ssh:
}

# ---- certificates -------------------------------------------------------------

# YYYYMMDD[HHMM[SS]], 0xHEX, always or forever as seconds since the epoch.
to_epoch() {
  case $1 in
    always) echo 0 ;;
    forever) echo "$U64_MAX" ;;
    0x*) printf '%u\n' "$1" ;;
    *)
      local s=${1}000000
      date -d "${s:0:4}-${s:4:2}-${s:6:2} ${s:8:2}:${s:10:2}:${s:12:2}" +%s ;;
  esac
}

# Items "NAME" or "NAME=VALUE", one per line, sorted by name as unsigned bytes.
join_options() {
  local sorted
  sorted=$(sort -t= -k1,1 | paste -sd';')
  echo "${sorted:-<none>}"
}

# cert NAME KEY CA [ssh-keygen signing options]: signs KEY with CA and writes
# certs/NAME-cert.pub and certs/NAME.expect. Only the options listed below are
# understood, so the expectation can never silently miss one.
cert() {
  local name=$1 key=$2 ca=$3
  shift 3
  local -a args=("$@")
  local type=user id='' principals='<none>' serial=0 after=0 before=$U64_MAX
  local sigfmt='' o
  local -A crit=() ext=()
  for o in "$@"; do
    if [[ $o == -h ]]; then type=host; fi
  done
  if [[ $type == user ]]; then
    for o in X11-forwarding agent-forwarding port-forwarding pty user-rc; do ext[permit-$o]=; done
  fi
  while (($#)); do
    case $1 in
      -h) shift ;;
      -I) id=$2; shift 2 ;;
      -n) principals=$2; shift 2 ;;
      -z) serial=$2; shift 2 ;;
      -t) sigfmt=$2; shift 2 ;;
      -V) after=$(to_epoch "${2%%:*}"); before=$(to_epoch "${2#*:}"); shift 2 ;;
      -O)
        case $2 in
          clear)
            for o in "${!ext[@]}"; do
              if [[ $o == permit-* ]]; then unset "ext[$o]"; fi
            done ;;
          permit-*) ext[$2]= ;;
          no-touch-required) ext[$2]= ;;
          verify-required) crit[$2]= ;;
          force-command=* | source-address=*) crit[${2%%=*}]=${2#*=} ;;
          extension:*=*) o=${2#extension:}; ext[${o%%=*}]=${o#*=} ;;
          extension:*) ext[${2#extension:}]= ;;
          critical:*=*) o=${2#critical:}; crit[${o%%=*}]=${o#*=} ;;
          critical:*) crit[${2#critical:}]= ;;
          *) die "$name: no expectation for -O $2" ;;
        esac
        shift 2 ;;
      *) die "$name: no expectation for option $1" ;;
    esac
  done
  case ${KIND[$ca]} in
    rsa) [[ -n $sigfmt ]] || die "$name: give RSA CAs an explicit -t" ;;
    *) [[ -z $sigfmt ]] || die "$name: -t only chooses among RSA signatures"
       sigfmt=${ALG[$ca]} ;;
  esac

  cp "$work/$key.pub" "$work/$name.pub"
  ssh-keygen -q -s "$work/$ca" "${args[@]}" "$work/$name.pub"
  mv "$work/$name-cert.pub" "$new/$name-cert.pub"

  {
    echo "algorithm=${ALG[$key]%"$VENDOR"}-cert-v01$VENDOR"
    echo "type=$type"
    echo "key_kind=${KIND[$key]}"
    echo "key_algorithm=${ALG[$key]}"
    [[ ${KIND[$key]} != rsa ]] || echo "key_exponent=65537"
    [[ -z ${BITS[$key]:-} ]] || echo "key_bits=${BITS[$key]}"
    [[ -z ${CURVE[$key]:-} ]] || echo "key_curve=${CURVE[$key]}"
    [[ -z ${HEX[$key]:-} ]] || echo "key_bytes=${HEX[$key]}"
    [[ -z ${APP[$key]:-} ]] || echo "key_application=${APP[$key]}"
    echo "serial=$serial"
    echo "key_id=$id"
    echo "principals=$principals"
    echo "valid_after=$after"
    echo "valid_before=$before"
    echo "critical=$(for o in "${!crit[@]}"; do echo "$o${crit[$o]:+=${crit[$o]}}"; done | join_options)"
    echo "extensions=$(for o in "${!ext[@]}"; do echo "$o${ext[$o]:+=${ext[$o]}}"; done | join_options)"
    echo "signature_key_kind=${KIND[$ca]}"
    echo "signature_key_algorithm=${ALG[$ca]}"
    [[ -z ${BITS[$ca]:-} ]] || echo "signature_key_bits=${BITS[$ca]}"
    [[ -z ${CURVE[$ca]:-} ]] || echo "signature_key_curve=${CURVE[$ca]}"
    echo "signature_format=$sigfmt"
  } >"$new/$name.expect"
}

dsa=true
if ! ssh-keygen -q -t dsa -N '' -C '' -f "$work/dsa-probe" </dev/null >/dev/null 2>&1; then
  dsa=false
  echo "make_certs.sh: this ssh-keygen makes no DSA keys; keeping the DSA fixtures in $out"
fi
rm -f "$work"/dsa-probe*

# dsa_cert NAME ...: cert NAME ... where DSA keys can be made; otherwise
# the committed NAME is carried over unchanged.
dsa_cert() {
  local name=$1
  if $dsa; then
    cert "$@"
    return
  fi
  [[ -e $out/$name-cert.pub && -e $out/$name.expect ]] || die "$name: no DSA keys here, and no committed copy to keep"
  cp "$out/$name-cert.pub" "$out/$name.expect" "$new/"
  echo "  kept $name"
}

# ---- the fixtures -------------------------------------------------------------

newkey ca_ed ed25519
newkey ca_rsa rsa 3072
if $dsa; then newkey ca_dsa dsa; fi
newkey ca_p256 ecdsa 256
newkey ca_p384 ecdsa 384
newkey ca_p521 ecdsa 521

newkey ed ed25519
newkey rsa2048 rsa 2048
newkey rsa4096 rsa 4096
if $dsa; then newkey dsa dsa; fi
newkey p256 ecdsa 256
newkey p384 ecdsa 384
newkey p521 ecdsa 521
newsk sk_ecdsa sk-ecdsa p256
newsk sk_ed sk-ed25519 ed

fifty=$(printf 'user%02d,' $(seq 1 50))
fifty=${fifty%,}

# The README's example.
cert example-ed25519-user ed ca_ed -I alice@example.com -n alice,ANY,bob -z 42 \
  -V 20250101000000:20260101000000

cert rsa2048-user-sha512 rsa2048 ca_rsa -t rsa-sha2-512 -I rsa2048 -n alice
cert rsa2048-host-sha256 rsa2048 ca_rsa -t rsa-sha2-256 -h -I web01 \
  -n web01.example.net,web01 -z 7 -V 20250101:20260101
cert rsa4096-user rsa4096 ca_ed -I rsa4096 -n deploy -z 4096
dsa_cert dsa1024-user dsa ca_p256 -I dsa -n legacy
dsa_cert dsa1024-host-sha1 dsa ca_rsa -t ssh-rsa -h -I old-host -n old.example.net
cert ecdsa256-user-critical p256 ca_rsa -t rsa-sha2-512 -I build -n ci \
  -O 'force-command=/usr/bin/rsync --server' -O source-address=10.0.0.0/8,192.168.1.1/32
cert ecdsa384-host p384 ca_p384 -h -I db1 -n db1.example.net -V 20240229123456:forever
cert ecdsa521-user p521 ca_p521 -I p521 -n carol -z 521
dsa_cert ed25519-user-dsaca ed ca_dsa -I dsa-signed -n dave
cert ed25519-user-p384ca ed ca_p384 -I p384-signed -n erin
cert ed25519-user-p521ca ed ca_p521 -I p521-signed -n frank
cert ed25519-user-noprincipals ed ca_ed -I 'nobody in particular'
cert ed25519-host-noprincipals ed ca_ed -h -I 'any host' -V always:forever
cert ed25519-user-50principals ed ca_ed -I fifty -n "$fifty"
cert ed25519-user-clear ed ca_ed -I clear -n alice -O clear
cert ed25519-user-x11only ed ca_ed -I x11 -n alice -O clear -O permit-X11-forwarding
cert ed25519-user-serial0 ed ca_ed -I 'key id with  spaces = and é' -n 'Jane Doe,ops team' -z 0
cert ed25519-user-serialmax ed ca_ed -I max -n alice -z "$U64_MAX" -V 0x67748580:0x6955b900
cert ed25519-user-custom ed ca_p256 -I custom -n alice -O verify-required \
  -O critical:zz-policy@example.com=strict -O extension:login@example.com=alice -O no-touch-required
cert ed25519-host-custom ed ca_rsa -t rsa-sha2-256 -h -I custom-host -n h.example.net \
  -O critical:region@example.com=eu -O extension:flag@example.com
cert sk-ecdsa-user sk_ecdsa ca_ed -I sk-ecdsa -n alice -O no-touch-required
cert sk-ed25519-user sk_ed ca_p256 -I sk-ed25519 -n bob -O verify-required \
  -V 20250601120000:20250602120000

# Every fixture is made: the old set goes, the new one moves in.
rm -f "$out"/*-cert.pub "$out"/*.expect
mv "$new"/* "$out"/
echo "made $(ls "$out"/*-cert.pub | wc -l) certificates in $out"
