#!/usr/bin/env bash
# Screenshots of the shared controls in the dark and light themes: at rest,
# hovered and pressed. Made in a real X server (Xvfb) with Qt Quick's OpenGL
# render loop, at twice the scale so details show. Not run in CI.
# Usage: tools/shoot-controls.sh [OUTPUT_DIR]    (default: build/shots/controls)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ROOT}/build"
TOOL="${BUILD}/tools/qml-shot/veloran-qml-shot"
SCENE="${ROOT}/tools/qml-shot/scenes/controls.qml"

# name, then the tool's options
SHOTS=(
  "rest"
  "row-hovered --hover historyRow"
  "right-glyph-hovered --hover customRow@220,24"
  "tooltip --hover rtlButton --wait 900"
  "slider-handle-pressed --press fontSlider/handle"
  "slider-track-clicked --click spacingSlider/slider@220,13 --hover closeButton"
  "switch-toggled --click switchOff/switchControl --wait 400"
)

# shellcheck source=tools/qml-shot/shots.sh
source "${ROOT}/tools/qml-shot/shots.sh"
if [ "${1:-}" = "--in-x-server" ]; then
  shoot_in_both_themes "$2"
  exit 0
fi
QT_SCALE_FACTOR=2 shoot_in_x_server "${BASH_SOURCE[0]}" controls 1600x1200 "${1:-}"
