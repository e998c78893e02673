#!/usr/bin/env bash
# Checks the tree's path rule and prints one line per file that breaks it (nothing when the tree
# follows it; exit status 1 when anything was printed).
#
# The rule: a module's header is include/A/B.h, its source src/A/B.cpp, its test
# tests/A/B_test.cpp (B_concurrency_test.cpp for its concurrency tests, B_<aspect>_test.cpp for
# another group of its tests, such as B_emulator_test.cpp for a driver driven through a
# standalone emulator program). A module of several sources keeps them in
# a folder of its own, src/A/F/, next to its header include/A/F.h (or include/A/zarn_F.h), with any
# private header beside them; its tests mirror the folder. The utility library is a tree of its own
# (base/include, base/src, tests/base). The few places whose names the design gives are listed
# with their headers in scripts/layout_exceptions.txt. tests/fuzz/ replays the fuzz targets of
# fuzz/ (outside these trees) and mirrors that folder, not src/.
set -euo pipefail
cd "$(dirname "$0")/.."

exceptions=scripts/layout_exceptions.txt
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- src include base tests | sort -u)
declare -A present=() dirs=() sources_named=()
for f in "${files[@]}"; do
  [ -e "$f" ] || continue
  present["$f"]=1
  d="$(dirname "$f")"
  while [ "$d" != "." ] && [ -z "${dirs[$d]:-}" ]; do dirs["$d"]=1; d="$(dirname "$d")"; done
  [[ "$f" == *.cpp ]] && sources_named["$(basename "$f")"]+="$f "
done
has() { [ -n "${present[$1]:-}" ]; }
hasdir() { [ -n "${dirs[$1]:-}" ]; }

declare -A exception_header=()
while read -r place header; do
  [[ -z "$place" || "$place" == \#* ]] && continue
  exception_header["$place"]="$header"
done < "$exceptions"

failures=0
fail() { echo "layout: $1"; failures=$((failures + 1)); }

# src_root include_root for a path below a source tree.
roots_of() {
  case "$1" in
    base/*) echo "base/src base/include" ;;
    *) echo "src include" ;;
  esac
}

# Is `rel` (below src_root, without extension) inside a module folder with a header?
in_module_folder() {
  local src_root="$1" inc_root="$2" rel="$3" dir parent name
  dir="$(dirname "$rel")"
  while [ "$dir" != "." ]; do
    parent="$(dirname "$dir")"; name="$(basename "$dir")"
    local prefix=""; [ "$parent" != "." ] && prefix="$parent/"
    if has "$inc_root/$prefix$name.h" || has "$inc_root/${prefix}zarn_$name.h"; then return 0; fi
    if [ -n "${exception_header[$src_root/$dir]:-}" ]; then return 0; fi
    dir="$parent"
  done
  return 1
}

for f in "${files[@]}"; do
  case "$f" in
    src/*.cpp|src/*.h|base/src/*.cpp|base/src/*.h)
      read -r src_root inc_root < <(roots_of "$f")
      rel="${f#"$src_root"/}"; rel="${rel%.*}"
      [ -n "${exception_header[$f]:-}" ] && continue
      if [[ "$f" == *.cpp ]] && has "$inc_root/$rel.h"; then continue; fi
      in_module_folder "$src_root" "$inc_root" "$rel" && continue
      if [[ "$f" == *.h ]]; then
        fail "$f: a header under src/ belongs in a module folder beside its sources, or under $inc_root/"
      else
        fail "$f: no header $inc_root/$rel.h, and not in a module folder"
      fi
      ;;
    include/*.h|base/include/*.h)
      read -r src_root inc_root < <(roots_of "$f")
      rel="${f#"$inc_root"/}"; rel="${rel%.h}"
      has "$src_root/$rel.cpp" && continue
      hasdir "$src_root/$rel" && continue
      base="$(basename "$rel")"; base="${base#zarn_}"
      hasdir "$src_root/$(dirname "$rel")/$base" && continue
      # A header whose source stands at another path breaks the mirror (unless listed).
      listed=0
      for place in "${!exception_header[@]}"; do
        [ "${exception_header[$place]}" = "$f" ] && listed=1
      done
      [ $listed = 1 ] && continue
      for g in ${sources_named["$(basename "$rel").cpp"]:-}; do
        if [[ "$g" == "$src_root"/* ]]; then
          fail "$f: its source $g is not at $src_root/$rel.cpp"
        fi
      done
      ;;
    tests/*_test.cpp)
      case "$f" in tests/system/*|tests/support/*|tests/emulators/*|tests/fakes/*|tests/data/*|tests/fuzz/*) continue ;; esac
      rel="${f#tests/}"; rel="${rel%_test.cpp}"
      case "$rel" in
        base/*) src_root=base/src; inc_root=base/include; rel="${rel#base/}" ;;
        *) src_root=src; inc_root=include ;;
      esac
      # The test's name is its module's name, or the module's name and what the test is about
      # (B_concurrency_test.cpp, B_restart_test.cpp, ...).
      ok=0
      q="$rel"
      while :; do
        if has "$src_root/$q.cpp" || has "$inc_root/$q.h" || hasdir "$src_root/$q"; then ok=1; break; fi
        name="${q##*/}"
        [[ "$name" == *_* ]] || break
        q="${q%_*}"
      done
      [ $ok = 1 ] || fail "$f: tests nothing at $src_root/$rel.cpp or $inc_root/$rel.h"
      ;;
  esac
done

[ $failures -eq 0 ]
