#!/usr/bin/env bash
# Screenshots of the reader footer, the error and update popups and the
# custom theme page with a colour dialog, in the dark and light themes (the
# page also under the custom theme). Made in a real X server (Xvfb) with Qt
# Quick's OpenGL render loop, at twice the scale so details show. The footer
# reads a generated text book large enough to be measuring and the image
# folder of the shared corpus. Not run in CI.
# Usage: tools/shoot-chrome.sh [OUTPUT_DIR]    (default: build/shots/chrome)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ROOT}/build"
TOOL="${BUILD}/tools/qml-shot/veloran-qml-shot"
SCENES="${ROOT}/tools/qml-shot/scenes"
CORPUS="${ROOT}/../shared/corpus"

if [ "${1:-}" = "--in-x-server" ]; then
  OUT="$2"
  BIG_BOOK="$3"
  IMAGES="${CORPUS}/comics/haruko-folder"
  # name, scene, then the tool's options
  SHOTS=(
    "footer-measuring footer.qml --open ${BIG_BOOK} --wait 0"
    "footer-images footer.qml --open ${IMAGES}"
    "footer-tooltip footer.qml --open ${IMAGES} --hover footer/pageShiftToggle --wait 900"
    "footer-shift-off footer.qml --open ${IMAGES} --click footer/pageShiftToggle --hover footer/pageCounter"
    "error errorpopup.qml --wait 600"
    "error-narrow errorpopup.qml --size 420x560 --wait 600"
    "error-hovered errorpopup.qml --hover errorPopup/okButton --wait 600"
    "update updatepopup.qml"
    "update-narrow updatepopup.qml --size 300x480 --hover updatePopup/closeButton"
    "custom-tall customtheme.qml"
    "custom-short customtheme.qml --size 760x300"
    "custom-narrow customtheme.qml --size 280x700"
    "custom-apply-hovered customtheme.qml --hover applyButton"
    "custom-dialog customtheme.qml --click colorRow_surface/swatchArea --wait 500"
  )
  for theme in dark light custom; do
    for shot in "${SHOTS[@]}"; do
      read -r name scene options <<<"${shot}"
      if [ "${theme}" = "custom" ] && [ "${name#custom}" = "${name}" ]; then
        continue
      fi
      # shellcheck disable=SC2086
      "${TOOL}" --scene "${SCENES}/${scene}" --theme "${theme}" --out "${OUT}/${theme}-${name}.png" ${options}
    done
  done
  exit 0
fi

OUT="${1:-${BUILD}/shots/chrome}"
mkdir -p "${OUT}"
# A plain-text book far longer than what is laid out at once.
BIG_BOOK="${OUT}/long-book.txt"
awk 'BEGIN { for (i = 1; i <= 60000; ++i) printf "Paragraph %d. The river ran slow and brown under the bridge, and the reader turned the page to see where it went next.\n\n", i }' >"${BIG_BOOK}"
# shellcheck source=tools/qml-shot/shots.sh
source "${ROOT}/tools/qml-shot/shots.sh"
QT_SCALE_FACTOR=2 shoot_in_x_server "${BASH_SOURCE[0]}" chrome 1800x2000 "${OUT}" "${BIG_BOOK}"
