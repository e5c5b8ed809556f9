#!/usr/bin/env bash
# Builds the Debian package from the build tree the suite runs in and checks it as a user gets
# it: its fields and files, lintian (no error), `apt-get install ./velsor_….deb`, the installed
# programs' usage and version, the window of the installed program loading only what the
# package depends on, and the installed cable installer, program and audio host on a private
# audio server of each kind (installed_package_test.cpp). The package is removed again at the
# end, also when a step fails.
#
# The package is installed on this machine, so one package test runs at a time on it (a lock in
# /run/lock, which every build tree's test takes), and a velsor package, or a velsor program in
# /usr/bin, that was there before is never touched: the test fails instead.
#
# usage: check_package.sh CPACK BUILD_DIR VERSION INSTALLED_TESTS
set -euo pipefail

cpack=$1 build=$2 version=$3 installed_tests=$4

# Each step's bound; together well under the test's own (CMake), so that a step that hangs is
# ended here and the package is still removed.
lock_bound=300
pack_bound=240
lint_bound=240
apt_bound=180
run_bound=60
window_bound=60
server_tests_bound=300
lock_file=/run/lock/velsor-package-test.lock

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo -n "$@"
  else
    fail "installing a package needs root or sudo without a password"
  fi
}

package_state() {
  dpkg-query -W -f='${db:Status-Status}' velsor 2>/dev/null || echo not-installed
}

work=$(mktemp -d)
# apt reads a local package as its own unprivileged user.
chmod 755 "$work"
window_pid=""
installed=0
finish() {
  local status=$?
  if [[ -n $window_pid ]]; then
    kill "$window_pid" 2>/dev/null || true
    wait "$window_pid" 2>/dev/null || true
  fi
  if ((installed)) && [[ $(package_state) != not-installed ]]; then
    echo "removing the package"
    if ! as_root env DEBIAN_FRONTEND=noninteractive timeout "$apt_bound" \
      apt-get purge -y -q -o DPkg::Lock::Timeout=120 velsor >"$work/remove.log" 2>&1; then
      cat "$work/remove.log" >&2
      echo "FAIL: the package could not be removed: remove it by hand (apt-get purge velsor)" >&2
      status=1
    elif [[ $(package_state) != not-installed || -e /usr/bin/velsor ]]; then
      echo "FAIL: the package is still installed after its removal" >&2
      status=1
    fi
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

for tool in lintian dpkg-shlibdeps flock; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

exec 9>"$lock_file"
flock -w "$lock_bound" 9 || fail "another package test held $lock_file for ${lock_bound} s"

state=$(package_state)
[[ $state == not-installed ]] ||
  fail "a velsor package is on this machine ($state): the test would replace it; remove it first"
for program in velsor velsor-audio-host velsor-driver-setup; do
  [[ ! -e /usr/bin/$program ]] || fail "/usr/bin/$program is there already and belongs to no package"
done

# 1. The package, from the tree's installation.
if ! timeout "$pack_bound" "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" \
  >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack did not make the package"
fi
deb=$work/velsor_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $deb; cpack made: $(ls "$work")"
chmod 644 "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == velsor ]] || fail "the package is named '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "the package's version is '$(field Version)'"
depends=$(field Depends)
recommends=$(field Recommends)
# The libraries found by dpkg-shlibdeps, beside what is named by hand (the libraries the window
# opens on first use among them).
# The faces of both window languages are dependencies: without DejaVu Sans an English window is
# drawn in whatever Latin face the machine has, wider or narrower than the labels are made for.
for package in libc6 libqt6quick6 libcubeb0 libpulse0 libsecret-1-0 libjpeg62-turbo \
  qml6-module-qtquick-controls fonts-noto-cjk fonts-dejavu-core; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
    fail "the package does not depend on $package: $depends"
done
[[ ", $recommends," == *", pavucontrol,"* ]] || fail "pavucontrol is not recommended: $recommends"

contents=$(dpkg-deb --contents "$deb")
for path in usr/bin/velsor usr/bin/velsor-audio-host usr/bin/velsor-driver-setup \
  usr/share/applications/velsor.desktop usr/share/icons/hicolor/scalable/apps/velsor.svg \
  usr/share/doc/velsor/copyright usr/share/doc/velsor/changelog.gz; do
  grep -qE "^-[rwx-]{9} root/root +[0-9]+ [0-9-]+ [0-9:]+ \./$path$" <<<"$contents" ||
    fail "the package holds no ./$path owned by root:"$'\n'"$contents"
done

# 2. lintian: no error (its warnings and notes are shown).
if ! timeout "$lint_bound" lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log" >&2
  fail "lintian finds errors in the package"
fi
cat "$work/lintian.log"

# 3. Installed as a user installs a downloaded package.
installed=1
if ! (cd "$work" && as_root env DEBIAN_FRONTEND=noninteractive timeout "$apt_bound" \
  apt-get install -y -q -o DPkg::Lock::Timeout=120 "./$(basename "$deb")") >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "apt-get could not install the package"
fi
[[ $(package_state) == installed ]] || fail "the package is '$(package_state)' after apt-get install"

# 4. The installed programs, found on the path as a user runs them.
[[ $(command -v velsor) == /usr/bin/velsor ]] || fail "velsor on the path is '$(command -v velsor)'"
expect_output() {  # pattern-of-the-output program args...: status 0 and the output matching
  local pattern=$1 out status=0
  shift
  out=$(timeout "$run_bound" "$@" 2>"$work/stderr") || status=$?
  ((status == 0)) || fail "'$*' ended with status $status: $(cat "$work/stderr")"
  # shellcheck disable=SC2053  # the pattern is one
  [[ $out == $pattern ]] || fail "'$*' printed '$out'"
}
expect_output "usage: velsor *--version*" velsor --help
expect_output "velsor $version" velsor --version
expect_output "usage: velsor-audio-host *--help*" velsor-audio-host --help

# 5. The installed window loads nothing from a package the package neither depends on nor
# recommends, directly or through their dependencies: every library, QML module, plugin and font
# file it maps once its window stands. It runs with a clean environment, its own home and no
# audio server, and with the fonts of the suite's font configuration when it has one, so that
# what else this machine has installed is not what it finds.
home=$work/home
mkdir -p "$home"
mkdir -m 700 "$work/runtime"
coproc window {
  exec env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/runtime" \
    PULSE_SERVER="unix:$work/no-audio-server" QT_QPA_PLATFORM=offscreen \
    ${FONTCONFIG_FILE:+FONTCONFIG_FILE="$FONTCONFIG_FILE"} velsor 2>&1
}
window_pid=$window_PID
exec 8<&"${window[0]}"
shown=0
deadline=$((SECONDS + window_bound))
while ((SECONDS < deadline)) && IFS= read -r -t "$((deadline - SECONDS))" -u 8 line; do
  echo "$line" >>"$work/window.log"
  if [[ $line == *"VELSOR_WINDOW title=Velsor"* ]]; then
    shown=1
    break
  fi
done
((shown)) ||
  fail "the installed program showed no window within ${window_bound} s: $(cat "$work/window.log")"
mapped=$(awk '$6 ~ /^\/(usr|etc)\// { print $6 }' "/proc/$window_pid/maps" | sort -u)
kill "$window_pid"
exec 8<&-
wait "$window_pid" || true
window_pid=""

# What the installed velsor depends on or recommends, all the way down their dependencies (every
# alternative, and each package that provides a virtual one).
declare -A provided_by wanted
while read -r name provides; do
  for virtual in ${provides//,/ }; do
    [[ $virtual == "("* || $virtual == *")" || $virtual == "="* ]] && continue
    provided_by[$virtual]+=" $name"
  done
done < <(dpkg-query -W -f='${db:Status-Status} ${Package} ${Provides}\n' |
  awk '$1 == "installed" { $1 = ""; print }')
# Qt maps every image format plugin installed, whether the window draws that format or not: those
# of qt6-image-formats-plugins (which the window does not use), and what they link, are no
# dependency of the package's.
queue=(velsor qt6-image-formats-plugins)
wanted[velsor]=1
wanted[qt6-image-formats-plugins]=1
# Every installed package's relations, read in one pass over the package database (a query a
# package took a few seconds over the whole walk).
declare -A relations
while IFS=$'\t' read -r name depends recommends; do
  relations[$name]="$depends"
  if [[ $name == velsor ]]; then relations[$name]+=", $recommends"; fi
done < <(dpkg-query -W -f='${db:Status-Status} ${Package}\t${Pre-Depends}, ${Depends}\t${Recommends}\n' |
  awk '$1 == "installed" { sub(/^installed /, ""); print }')
relations_of() {
  printf '%s' "${relations[$1]:-}"
}
while ((${#queue[@]})); do
  package=${queue[0]}
  queue=("${queue[@]:1}")
  for name in $(relations_of "$package" | sed -e 's/([^)]*)//g' -e 's/:any//g' -e 's/[,|]/ /g'); do
    for candidate in "$name" ${provided_by[$name]:-}; do
      if [[ -z ${wanted[$candidate]:-} ]]; then
        wanted[$candidate]=1
        queue+=("$candidate")
      fi
    done
  done
done
# On a merged /usr the package database still names the system's libraries under /lib.
owners=$(sed -e 'p' -e 's|^/usr/lib/|/lib/|' <<<"$mapped" | sort -u | xargs -r dpkg -S 2>/dev/null || true)
outside=()
while IFS= read -r line; do
  [[ -n $line && $line != "diversion "* ]] || continue
  owner=${line%%: *}
  known=0
  for package in ${owner//,/ }; do
    [[ -n ${wanted[${package%%:*}]:-} ]] && known=1
  done
  ((known)) || outside+=("$line")
done <<<"$owners"
((${#outside[@]} == 0)) ||
  fail "the installed window loads files of packages it neither depends on nor recommends:"$'\n'"$(printf '  %s\n' "${outside[@]}")"
echo "the installed window maps $(wc -l <<<"$mapped") files, each of a package it depends on or recommends"

# 6. The cable installer, the program and the audio host on a private audio server.
for server in pulseaudio pipewire; do
  VELSOR_INSTALLED_BINDIR=/usr/bin VELSOR_TEST_AUDIO_SERVER=$server \
    timeout "$server_tests_bound" "$installed_tests" ||
    fail "the installed programs failed on $server"
done
echo "package $(basename "$deb") built, checked, installed and run"
