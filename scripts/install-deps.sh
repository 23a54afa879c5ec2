#!/usr/bin/env bash
# Installs everything Tamsel needs to build, run and test on Debian 12:
# system packages through apt, Python tools (Arrow, moto, boto3, awscli) into a
# virtual environment inside the build tree. Idempotent and quick when done.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv="${TAMSEL_VENV:-$root/build/venv}"

pkgs=(
  build-essential cmake ninja-build ccache lld pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-l10n-tools libgl-dev qtkeychain-qt6-dev libxcb1-dev
  libcurl4-openssl-dev libssl-dev libisal-dev nlohmann-json3-dev libpugixml-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev
  gnome-keyring dbus dbus-x11 libsecret-tools xvfb xauth
  python3 python3-venv python3-dev
  fonts-dejavu-core openssl
  # A German locale: interface tests run once more under it (ctest -L locale).
  locales
  # The end-to-end tests drive the real program through the accessibility bus
  # with the system Python's pyatspi; make screenshots takes pictures with import.
  at-spi2-core python3-pyatspi imagemagick
  # Packaging: the desktop entry and AppStream checks, dpkg-shlibdeps for cpack.
  desktop-file-utils appstream dpkg-dev file
)

# The fuzz targets (make fuzz) need clang with its libFuzzer runtime.
if [ "${TAMSEL_WITH_FUZZ:-0}" = 1 ]; then
  pkgs+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi

# Python side: the pinned tools of scripts/requirements.txt (what each is for
# is said there). The stamp carries the file's hash, so a changed file installs
# again on machines that have the old one.
py=$(command -v python3)
requirements="$root/scripts/requirements.txt"
stamp="$venv/.tamsel-deps-$(sha256sum "$requirements" | cut -c1-16)"
if [ ! -f "$stamp" ]; then
  [ -x "$venv/bin/python" ] || "$py" -m venv "$venv"
  "$venv/bin/pip" install -q --disable-pip-version-check --require-hashes -r "$requirements"
  "$venv/bin/python" -c 'import pyarrow; pyarrow.create_library_symlinks()'
  rm -f "$venv"/.tamsel-deps-*
  touch "$stamp"
fi
