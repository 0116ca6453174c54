# shellcheck shell=bash
# Sourced by the tools/shoot-*.sh scripts, which set TOOL, SCENE and SHOTS
# (each entry a name, then veloran-qml-shot's options).

# Shoots every entry of SHOTS in each theme of THEMES (dark and light when
# unset) into the folder $1, as THEME-NAME.png; further arguments go to every
# shot, and the entries of an array THEME_OPTIONS_<theme>, where one is set,
# to that theme's shots.
shoot_in_themes() {
  local out="$1"
  shift
  local themes=(dark light)
  if [ -n "${THEMES[*]:-}" ]; then
    themes=("${THEMES[@]}")
  fi
  local theme shot name
  for theme in "${themes[@]}"; do
    local options=()
    if declare -p "THEME_OPTIONS_${theme}" >/dev/null 2>&1; then
      local -n theme_options="THEME_OPTIONS_${theme}"
      options=("${theme_options[@]}")
      unset -n theme_options
    fi
    for shot in "${SHOTS[@]}"; do
      name="${shot%% *}"
      # shellcheck disable=SC2086
      "${TOOL}" --scene "${SCENE}" --theme "${theme}" --out "${out}/${theme}-${name}.png" \
        "$@" "${options[@]}" ${shot#"${name}"}
    done
  done
}

# Shoots every entry of SHOTS in the dark and light themes (see above).
shoot_in_both_themes() {
  local THEMES=(dark light)
  shoot_in_themes "$@"
}

# The outer half of a shoot script: checks for the test books (when CORPUS
# is set), builds the tools named in SHOT_TARGETS (veloran-qml-shot when
# unset) and runs the script $1 again inside a virtual X server with a screen
# of $3 pixels (such as 1280x1024) as "$1 --in-x-server OUT ARGS...", OUT
# being $4 when not empty, else build/shots/$2, and ARGS the arguments after
# $4. The environment goes along (QT_SCALE_FACTOR, say). Set BUILD first.
shoot_in_x_server() {
  local script="$1" name="$2" screen="$3" out="${4:-${BUILD}/shots/$2}"
  shift 4
  if [ -n "${CORPUS:-}" ] && [ ! -d "${CORPUS}" ]; then
    echo "test books not found at ${CORPUS} (set VELORAN_CORPUS_DIR)" >&2
    return 1
  fi
  mkdir -p "${out}"
  local targets=(veloran-qml-shot)
  if [ -n "${SHOT_TARGETS[*]:-}" ]; then
    targets=("${SHOT_TARGETS[@]}")
  fi
  cmake --build "${BUILD}" --target "${targets[@]}" -j3 >/dev/null
  env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 ${screen}x24" "${script}" --in-x-server "${out}" "$@"
  echo "Screenshots in ${out}"
}
