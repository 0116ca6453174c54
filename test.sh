#!/usr/bin/env bash
# Installs what is missing, builds incrementally and runs every test headless.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
install_packages
build_project
export QT_QPA_PLATFORM=offscreen
cd "${BUILD_DIR}"
ctest --output-on-failure -j "$(nproc)"
