# shellcheck shell=bash
# Sourced by the scripts that run the README's recipes as written there: a recipe's code block,
# and hextext on PATH as a user has it.

# recipe_block README NAME: the code block after the line "<!-- recipe: NAME -->" in README.
recipe_block() {
  awk -v marker="<!-- recipe: $2 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$1"
}

# recipe_bin DIR BINARY [EMULATOR...]: makes DIR/hextext, which runs BINARY; a cross build's
# through its emulator.
recipe_bin() {
  local dir=$1 binary
  binary=$(realpath "$2")
  shift 2
  mkdir -p "$dir"
  printf '#!/bin/sh\nexec %s "$@"\n' "$(printf '%q ' "$@" "$binary")" >"$dir/hextext"
  chmod +x "$dir/hextext"
}
