# Sourced by the tools/shoot-*.sh scripts, which set TOOL, SCENE and SHOTS
# (each entry a name, then veloran-qml-shot's options).

# Shoots every entry of SHOTS in the dark and light themes into the folder $1,
# as THEME-NAME.png; further arguments go to every shot.
shoot_in_both_themes() {
  local out="$1"
  shift
  local theme shot name
  for theme in dark light; do
    for shot in "${SHOTS[@]}"; do
      name="${shot%% *}"
      # shellcheck disable=SC2086
      "${TOOL}" --scene "${SCENE}" --theme "${theme}" --out "${out}/${theme}-${name}.png" \
        "$@" ${shot#"${name}"}
    done
  done
}
