# Sourced by the test scripts that run programs of the build: target_run DIR PROGRAM ARGS...
# runs PROGRAM with DIR's libraries first, natively or under the emulator of a cross build
# (the array emulator, empty for a native build), keeping the emulator's own library path. The
# emulator's last word is the target's loader, which the program follows.
target_run() {
  local dir=$1
  shift
  if [ ${#emulator[@]} -eq 0 ]; then
    LD_LIBRARY_PATH=$dir "$@"
    return
  fi
  local arg paths="" last=$((${#emulator[@]} - 1))
  for arg in "${emulator[@]}"; do
    case $arg in LD_LIBRARY_PATH=*) paths=${arg#LD_LIBRARY_PATH=}: ;; esac
  done
  "${emulator[@]:0:last}" -E "LD_LIBRARY_PATH=$paths$dir" "${emulator[last]}" "$@"
}
