#!/usr/bin/env bash
# Screenshots of the real program, as a user starts it: build/veloran in a
# virtual X server (Xvfb, Qt Quick's OpenGL render loop), each run in a fresh
# private profile of its own (XDG_CONFIG_HOME, XDG_CACHE_HOME,
# XDG_RUNTIME_DIR), once without a book and once with each kind of book. The
# whole screen is saved a few seconds after start. Not run in CI.
# Usage: tools/shoot-app.sh [OUTPUT_DIR]    (default: build/shots/app)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ROOT}/build"
CORPUS="${VELORAN_CORPUS_DIR:-${ROOT}/../shared/corpus}"
SETTLE_SECONDS="${SETTLE_SECONDS:-4}"

# name, then the book to open (none for the start page)
SHOTS=(
  "start"
  "epub ${CORPUS}/epub/childrens-literature.epub"
  "fb2 ${CORPUS}/fb2/MiniHelp.en.fb2"
  "txt ${CORPUS}/txt/candide-utf-8.txt"
  "japanese-epub ${CORPUS}/epub/kusamakura-preview.epub"
  "japanese-txt ${CORPUS}/txt/rashomon-utf-8.txt"
  "big-epub ${CORPUS}/epub/moby-dick.epub"
  "cbz ${CORPUS}/comics/bobby-make-believe-1915.cbz"
  "folder ${CORPUS}/comics/haruko-folder"
  "long-paragraph GENERATED"
  "old-settings-kept ${CORPUS}/txt/candide-utf-8.txt"
)

# A book of one paragraph of some 100 000 characters, shown as one row.
write_long_paragraph() {
  local line="" i
  for i in $(seq 1 1500); do
    line+="Sentence ${i} of the one long paragraph goes on and on without a break. "
  done
  printf '%s\n' "${line}" >"$1"
}

if [ "${1:-}" = "--in-x-server" ]; then
  out="$2"
  for shot in "${SHOTS[@]}"; do
    name="${shot%% *}"
    book=()
    if [ "${shot}" != "${name}" ]; then
      book=("${shot#"${name} "}")
    fi
    profile="$(mktemp -d)"
    mkdir -p "${profile}/config" "${profile}/cache" "${profile}/runtime"
    if [ "${book[*]:-}" = "GENERATED" ]; then
      book=("${profile}/long-paragraph.txt")
      write_long_paragraph "${book[0]}"
    fi
    if [ "${name}" = "old-settings-kept" ]; then
      # Settings of another version, and a folder where their backup goes.
      mkdir -p "${profile}/config/Veloran/Veloran.ini.bak"
      printf '[General]\nversion=3\n' >"${profile}/config/Veloran/Veloran.ini"
    fi
    chmod 700 "${profile}/runtime"
    XDG_CONFIG_HOME="${profile}/config" XDG_CACHE_HOME="${profile}/cache" \
      XDG_RUNTIME_DIR="${profile}/runtime" \
      "${BUILD}/veloran" "${book[@]}" >"${out}/${name}.log" 2>&1 &
    program=$!
    sleep "${SETTLE_SECONDS}"
    XDG_RUNTIME_DIR="${profile}/runtime" \
      "${BUILD}/tools/screen-grab/veloran-screen-grab" "${out}/${name}.png"
    kill "${program}" 2>/dev/null || true
    wait "${program}" 2>/dev/null || true
    rm -rf "${profile}"
  done
  exit 0
fi

# shellcheck source=tools/qml-shot/shots.sh
source "${ROOT}/tools/qml-shot/shots.sh"
# shellcheck disable=SC2034 # read by shoot_in_x_server
SHOT_TARGETS=(veloran veloran-screen-grab)
shoot_in_x_server "${BASH_SOURCE[0]}" app 1280x800 "${1:-}"
