#!/usr/bin/env bash
# Installs what is missing, builds incrementally and starts the reader.
# Usage: ./run.sh [BOOK]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
install_packages
build_project
exec "${BUILD_DIR}/veloran" "$@"
