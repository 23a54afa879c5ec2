#!/usr/bin/env bash
# Opens Tamsel on the built-in local demo storage (see demo.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
venv="${TAMSEL_VENV:-$root/build/venv}"
export AWS_EC2_METADATA_DISABLED=true
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running under a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a "$venv/bin/python" "$root/scripts/demo.py" "$build/bin/tamsel" "$@"
fi
exec "$venv/bin/python" "$root/scripts/demo.py" "$build/bin/tamsel" "$@"
