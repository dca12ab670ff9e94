#!/usr/bin/env bash
# Signs the three images of one architecture for Secure Boot with sbsign.
#
#   tools/sign.sh IMAGES OUT              sign with $KEY and $CERT (PEM), or with the
#                                         test key set under $KEYS (made once)
#
# IMAGES is one architecture's directory (build/efi or build/efi-x64): the
# module, the stand-in and the runner found there (BOOTIA32.EFI or
# BOOTX64.EFI) are signed into OUT.
#   tools/sign.sh --keys-only             only make the test key set
#
# The test key set ($KEYS, default build/keys): PK, KEK and db (RSA 2048,
# self-signed X.509, openssl), each as an EFI signature list (.esl) and as a
# time-based authenticated update (.auth: PK signed by PK, KEK by PK, db by KEK,
# efitools), ready for enrolment in setup mode. The private keys never leave
# $KEYS; they are made with mode 0600 and are not part of the tree.
set -euo pipefail

KEYS=${KEYS:-build/keys}
DRIVERS=(EthernetController.efi TestSupport.efi)
RUNNERS=(BOOTIA32.EFI BOOTX64.EFI)

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || {
      echo "sign: $tool not found: run tools/setup.sh as root" >&2
      exit 1
    }
  done
}

# Makes the test key set unless it is complete already.
make_test_keys() {
  if [ -f "$KEYS/PK.auth" ] && [ -f "$KEYS/KEK.auth" ] && [ -f "$KEYS/db.auth" ] &&
     [ -f "$KEYS/db.key" ] && [ -f "$KEYS/db.crt" ]; then
    return 0
  fi
  need openssl cert-to-efi-sig-list sign-efi-sig-list
  mkdir -p "$KEYS"
  chmod 700 "$KEYS"
  local owner
  owner=$(python3 -c 'import uuid; print(uuid.uuid4())')
  echo "$owner" >"$KEYS/owner.guid"
  local name
  for name in PK KEK db; do
    (umask 077 && openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
      -subj "/CN=Ethernet diagnostics test $name/" \
      -keyout "$KEYS/$name.key" -out "$KEYS/$name.crt" 2>/dev/null)
    cert-to-efi-sig-list -g "$owner" "$KEYS/$name.crt" "$KEYS/$name.esl"
  done
  sign-efi-sig-list -g "$owner" -k "$KEYS/PK.key" -c "$KEYS/PK.crt" PK "$KEYS/PK.esl" \
    "$KEYS/PK.auth" >/dev/null
  sign-efi-sig-list -g "$owner" -k "$KEYS/PK.key" -c "$KEYS/PK.crt" KEK "$KEYS/KEK.esl" \
    "$KEYS/KEK.auth" >/dev/null
  sign-efi-sig-list -g "$owner" -k "$KEYS/KEK.key" -c "$KEYS/KEK.crt" db "$KEYS/db.esl" \
    "$KEYS/db.auth" >/dev/null
  echo "sign: test key set made in $KEYS"
}

if [ "${1:-}" = "--keys-only" ]; then
  make_test_keys
  exit 0
fi
if [ $# -ne 2 ]; then
  echo "usage: tools/sign.sh IMAGES OUT | --keys-only" >&2
  exit 2
fi
in=$1
out=$2
need sbsign sbverify

if [ -n "${KEY:-}" ] || [ -n "${CERT:-}" ]; then
  if [ -z "${KEY:-}" ] || [ -z "${CERT:-}" ]; then
    echo "sign: KEY and CERT go together (the db private key and its certificate, PEM)" >&2
    exit 2
  fi
  key=$KEY
  cert=$CERT
else
  make_test_keys
  key=$KEYS/db.key
  cert=$KEYS/db.crt
fi
for file in "$key" "$cert"; do
  [ -r "$file" ] || { echo "sign: cannot read $file" >&2; exit 1; }
done

# The runner of the directory's architecture: exactly one of them.
runner=()
for name in "${RUNNERS[@]}"; do
  [ -f "$in/$name" ] && runner+=("$name")
done
if [ ${#runner[@]} -ne 1 ]; then
  echo "sign: $in holds ${#runner[@]} of ${RUNNERS[*]}, want one: run make first" >&2
  exit 1
fi

mkdir -p "$out"
for image in "${DRIVERS[@]}" "${runner[@]}"; do
  [ -f "$in/$image" ] || { echo "sign: $in/$image not found: run make first" >&2; exit 1; }
  sbsign --key "$key" --cert "$cert" --output "$out/$image" "$in/$image" 2>/dev/null
  sbverify --cert "$cert" "$out/$image" >/dev/null 2>&1 || {
    echo "sign: $out/$image does not verify against $cert" >&2
    exit 1
  }
  echo "sign: $out/$image"
done
