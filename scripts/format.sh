#!/usr/bin/env bash
# Formats the C++ of the tree with the project's .clang-format, or with
# --check says which files differ and fails. The kernel modules follow
# the kernel's own rules (kernel/.clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
files=()
while read -r f; do
	[ -e "$f" ] && files+=("$f")
done < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.c' | grep -v '^build')
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = "--check" ]; then
	clang-format --dry-run --Werror "${files[@]}"
	echo "format: ${#files[@]} files as .clang-format wants them"
else
	clang-format -i "${files[@]}"
fi
