#!/usr/bin/env bash
# Runs test programs that read conformance tables with the tables taken away:
# each must run its other tests and fail only the cases of the missing table,
# with a message that names it, instead of ending while its tests register.
set -u
missing=$(mktemp -d)/no-tables
status=0
for program in "$@"; do
  out=$(TAMSEL_TESTDATA_DIR=$missing "$program" 2>&1)
  rc=$?
  name=$(basename "$program")
  if [ "$rc" != 1 ]; then
    echo "$name: exit status $rc, expected 1 (some tests failed)"; status=1
  fi
  if ! grep -q "$missing.* could not be read" <<<"$out"; then
    echo "$name: no failure naming $missing"; status=1
  fi
  if ! grep -Eq '^\[  PASSED  \] [1-9][0-9]* test' <<<"$out"; then
    echo "$name: none of its other tests ran"; status=1
  fi
  [ "$status" = 0 ] || { echo "$out" | tail -n 30; exit 1; }
  echo "$name: the missing table failed alone"
done
rm -rf "$(dirname "$missing")"
