#!/usr/bin/env bash
# Extracts the interface's texts as `make translations` does, into a copy of
# the catalogue: lupdate must not warn about a text it cannot extract, and
# every counted text must have its forms filled in the catalogue (else the
# window would show "file(s)" where it means "file" or "files").
#   catalogue_check.sh LUPDATE CATALOGUE LUPDATE-ARGS...
set -u
lupdate=$1 catalogue=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$catalogue" "$work/catalogue.ts"
out=$("$lupdate" "$@" -ts "$work/catalogue.ts" 2>&1) || { echo "$out"; exit 1; }
warnings=$(grep -Ev "^(Scanning directory|Updating|    Found [0-9]+ source text|Stripping non plural forms)" <<<"$out")
if [ -n "$warnings" ]; then
  echo "lupdate warns about texts it cannot extract:"; echo "$warnings"; exit 1
fi
if grep -q 'type="unfinished"' "$work/catalogue.ts"; then
  echo "counted texts without their forms in $(basename "$catalogue") (run make translations and fill them in):"
  grep -B1 'type="unfinished"' "$work/catalogue.ts" | grep '<source>'
  exit 1
fi
echo "every text extracted, every counted text has its forms"
