#!/usr/bin/env bash
# Runs the whole test suite from an existing build tree. The services the tests
# need (S3/KMS server, private keyring) are ctest fixtures started and stopped
# by ctest itself; this script only fences the run off from the user's setup.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cd "$build"
export AWS_EC2_METADATA_DISABLED=true
unset DBUS_SESSION_BUS_ADDRESS
exec ctest --output-on-failure -j "$(nproc)" --timeout 900
