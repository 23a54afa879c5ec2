#!/usr/bin/env bash
# Takes the README's pictures (docs/screenshots) of Tamsel on the demo storage;
# see screenshots.py. The driver needs the system Python, which has pyatspi.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
export AWS_EC2_METADATA_DISABLED=true
exec /usr/bin/python3 "$root/scripts/screenshots.py" "$build" "$root/docs/screenshots" "$@"
