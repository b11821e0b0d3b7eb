#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing.
set -euo pipefail
PKGS=(cmake ninja-build g++ pkg-config ccache libgtest-dev libgmock-dev googletest
      qt6-base-dev libgl1-mesa-dev libudev-dev xvfb xauth fonts-noto-cjk fonts-liberation
      clang clang-format clang-tidy libclang-rt-14-dev
      postgresql-15 libpq-dev libmicrohttpd-dev libgnutls28-dev nlohmann-json3-dev libcurl4-openssl-dev
      chromium)
source "$(dirname "$0")/lib/packages.sh"
ensure_packages "${PKGS[@]}"
# The line dashboard's browser tests run on Node.js and npm: Debian's, unless
# the machine has its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  ensure_packages nodejs npm
fi
