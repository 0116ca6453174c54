#!/usr/bin/env bash
# Screenshots of the main window in the dark, light and a custom theme: the
# start page with the drawer open and the drawer half-way through closing,
# the reader with its chrome shown (text and page images), with the drawer
# closed and with the chrome hidden, the history page over corpus books, the
# settings panel, the update and error cards and the custom theme page. Made
# in a real X server (Xvfb) with Qt Quick's OpenGL render loop, the window at
# 1280 x 800 on a 1400 x 900 screen. Not run in CI.
# Usage: tools/shoot-main.sh [OUTPUT_DIR]    (default: build/shots/main)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ROOT}/build"
TOOL="${BUILD}/tools/qml-shot/veloran-qml-shot"
SCENE="${ROOT}/tools/qml-shot/scenes/main.qml"
CORPUS="${VELORAN_CORPUS_DIR:-${ROOT}/../shared/corpus}"

EPUB="${CORPUS}/epub/childrens-literature.epub"
COMIC="${CORPUS}/comics/haruko-folder"
# No spaces in these paths: the shot entries are split at spaces.
HISTORY=(
  --history "/nowhere/Lost_Book_#2.epub=0.5"
  --history "${CORPUS}/txt/candide-utf-8.txt=0.005"
  --history "${CORPUS}/fb2/MiniHelp.en.fb2=1"
  --history "${COMIC}=0.25"
  --history "${CORPUS}/comics/bobby-make-believe-1915.cbz=0.75"
  --history "${CORPUS}/epub/georgia-cfi.epub=0.995"
  --history "${EPUB}=0.33"
)
# name, then the tool's options
SHOTS=(
  "starter-drawer --wait 600"
  "drawer-closing --settle 500 --click sidebar/closeButton --wait 90"
  "reader-chrome --open ${EPUB} --at 3 --wait 800"
  "reader-drawer-closed --open ${EPUB} --at 3 --settle 300 --click sidebar/closeButton --wait 800"
  "reader-chrome-hidden --open ${EPUB} --at 3 --key Space --wait 800"
  "reader-images --open ${COMIC} --at 2 --wait 800"
  "reader-images-hidden --open ${COMIC} --at 2 --key Space --wait 800"
  "settings --open ${EPUB} --at 3 --settle 300 --click sidebar/settingsRow --wait 600"
  "update --settle 500 --click sidebar/updateRow --wait 300"
  "error --setting ui/lastFilePath=/nowhere/Missing.epub --wait 800"
  "customtheme --settle 500 --click sidebar/customRow@220,24 --wait 300"
  "history ${HISTORY[*]} --settle 500 --click sidebar/historyRow --wait 2500"
)
# A palette of its own, so the custom theme is not the dark one.
CUSTOM=(
  --setting customTheme/backgroundDeepest=#1f1a14 --setting customTheme/backgroundDefault=#2b241c
  --setting customTheme/surface=#3a2f24 --setting customTheme/headerBg=#33291f
  --setting customTheme/footerBg=#362c21 --setting customTheme/gradientTop=#241d16
  --setting customTheme/gradientBottom=#3a2f24 --setting customTheme/primaryAccent=#8a5a2b
  --setting customTheme/buttonAccent=#d89a4e --setting customTheme/sidebarButtonText=#e8c79a
  --setting customTheme/readingText=#efe3cf --setting customTheme/uiText=#d9c8ae
  --setting customTheme/headerText=#c9b393 --setting customTheme/dimText=#a08a6c
  --setting customTheme/counterText=#8c7a61 --setting customTheme/scrollbarTrack=#2b241c
  --setting customTheme/scrollbarThumb=#6b5741
)

# shellcheck source=tools/qml-shot/shots.sh
source "${ROOT}/tools/qml-shot/shots.sh"
if [ "${1:-}" = "--in-x-server" ]; then
  THEMES=(dark light custom)
  # shellcheck disable=SC2034 # read by shoot_in_themes
  THEME_OPTIONS_custom=("${CUSTOM[@]}")
  shoot_in_themes "$2" --setting window/width=1280 --setting window/height=800 \
    --setting window/x=0 --setting window/y=0
  exit 0
fi
shoot_in_x_server "${BASH_SOURCE[0]}" main 1400x900 "${1:-}"
