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

# recipe_bin DIR BINARY TREE [EMULATOR...]: makes DIR/hextext and DIR/hextext-tree, which run
# BINARY and TREE (the built hextext and hextext-tree); a cross build's through its emulator,
# but TREE directly where HEXTEXT_RECIPES_TREE_NATIVE is 1 (a build without a hextext-tree of its
# own, which runs the native one).
recipe_bin() {
  local dir=$1 binary tree tree_emulator
  binary=$(realpath "$2")
  tree=$(realpath "$3")
  shift 3
  tree_emulator=("$@")
  [ "${HEXTEXT_RECIPES_TREE_NATIVE:-0}" != 1 ] || tree_emulator=()
  mkdir -p "$dir"
  printf '#!/bin/sh\nexec %s "$@"\n' "$(printf '%q ' "$@" "$binary")" >"$dir/hextext"
  printf '#!/bin/sh\nexec %s "$@"\n' "$(printf '%q ' "${tree_emulator[@]}" "$tree")" >"$dir/hextext-tree"
  chmod +x "$dir/hextext" "$dir/hextext-tree"
}

# tree_lists_long_names TREE: whether hextext-tree (TREE) lists a file whose name is longer than
# hextext takes, which hextext refuses with "Name too long.". It did when these tests were
# written (a walked name of 257 to 4096 bytes is handed to the conversion, while --check calls
# it not done): the tests then expect that, and say so, until it refuses such a name as hextext
# does.
tree_lists_long_names() {
  local d status long
  d=$(mktemp -d "${TMPDIR:-/tmp}/hextext-long-XXXXXX")
  long=$d/$(printf 'l%.0s' $(seq 200))
  mkdir "$long"
  echo x >"$long/$(printf 'n%.0s' $(seq 100))"
  "$1" -q -- "$d" >/dev/null 2>&1 && status=0 || status=1
  rm -rf "$d"
  return "$status"
}
