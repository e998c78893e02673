#!/usr/bin/env bash
# Checks that every C++ file git knows of is formatted as .clang-format says, and prints one line
# per file that is not (exit status 1 then). `scripts/check_format.sh --fix` formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | grep -v '/node_modules/' || true)
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -P "$(nproc)" -n 16 clang-format -i
  exit 0
fi
unformatted="$(printf '%s\0' "${files[@]}" | xargs -0 -r -P "$(nproc)" -n 1 sh -c \
  'clang-format --dry-run -Werror "$0" >/dev/null 2>&1 || echo "format: $0 is not formatted (scripts/check_format.sh --fix)"')"
if [ -n "$unformatted" ]; then
  echo "$unformatted" | sort
  exit 1
fi
