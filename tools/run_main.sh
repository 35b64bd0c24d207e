#!/usr/bin/env bash
# Installs what is missing, builds, and runs zelk_qorm.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
bash tools/build.sh
./build/zelk_qorm "$@"
