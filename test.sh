#!/usr/bin/env bash
# Installs what is missing, builds incrementally and runs every test headless.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
install_packages
build_project
# Unformatted code, a function past 80 lines or a source file past 700
# fail the run, after the tests have had their say.
format_status=0
"${ROOT}/scripts/check-format.sh" || format_status=$?
python3 "${ROOT}/scripts/check-function-length.py" || format_status=$?
export QT_QPA_PLATFORM=offscreen
cd "${BUILD_DIR}"
ctest --output-on-failure -j "$(nproc)"
exit "${format_status}"
