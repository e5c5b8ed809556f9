#!/usr/bin/env bash
# Installs the build tree into a fresh folder and checks the installed layout: every program in
# the binary folder with mode 0755, the icon and the desktop entry with mode 0644, the entry
# naming an installed program and the installed icon, and desktop-file-validate (when there is
# one) accepting the entry.
#
# usage: check_install.sh CMAKE BUILD_DIR BINDIR DATADIR DESKTOP_FILE_VALIDATE|"" PROGRAM...
set -euo pipefail

cmake=$1 build=$2 bindir=$3 datadir=$4 validate=$5
shift 5
programs=("$@")

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expect_file() {  # path mode
  if [[ ! -f $1 ]]; then
    fail "$1 is missing"
  elif [[ $(stat -c %a "$1") != "$2" ]]; then
    fail "$1 has mode $(stat -c %a "$1"), expected $2"
  fi
}

for program in "${programs[@]}"; do
  expect_file "$prefix/$bindir/$program" 755
done
icon="$prefix/$datadir/icons/hicolor/scalable/apps/velsor.svg"
entry="$prefix/$datadir/applications/velsor.desktop"
expect_file "$icon" 644
expect_file "$entry" 644

if [[ -f $icon ]] && ! grep -q '<svg' "$icon"; then
  fail "$icon is no SVG picture"
fi

if [[ -f $entry ]]; then
  value() { sed -n "s/^$1=//p" "$entry"; }
  [[ $(value Name) == Velsor ]] || fail "Name is '$(value Name)'"
  [[ -n $(value 'Name\[zh_CN\]') ]] || fail "no Chinese name"
  [[ $(value Icon) == velsor ]] || fail "Icon is '$(value Icon)', the installed icon is velsor"
  [[ $(value Categories) == 'AudioVideo;Audio;Utility;' ]] ||
    fail "Categories is '$(value Categories)'"
  exec_program=$(value Exec)
  [[ $exec_program == velsor ]] || fail "Exec is '$exec_program'"
  if [[ " ${programs[*]} " == *" velsor "* && ! -f $prefix/$bindir/$exec_program ]]; then
    fail "Exec names $exec_program, which is not installed"
  fi
  if [[ -n $validate ]]; then
    "$validate" "$entry" || fail "desktop-file-validate refuses the entry"
  else
    echo "desktop-file-validate is not installed: the entry was not validated"
  fi
fi

if ((failures > 0)); then
  echo "$failures failures; installed files:" >&2
  (cd "$prefix" && find . -type f | sort) >&2
  exit 1
fi
echo "installed layout as expected (${programs[*]}, icon, desktop entry)"
