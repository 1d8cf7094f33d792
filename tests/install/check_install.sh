#!/usr/bin/env bash
# check_install.sh BUILD_DIR: installs the build into a scratch prefix and checks what a desktop
# expects of it: the programs, the menu entry, the icon, the AppStream metadata and the manual
# pages, each validated with the tool the desktop itself relies on; then packages the build with
# CPack and checks that the package's dependencies were computed from the binaries.
set -euo pipefail

build=${1:?usage: check_install.sh BUILD_DIR}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/remote-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (scripts/install-deps installs it)" >&2; exit 1; }
}
for tool in cmake cpack desktop-file-validate appstreamcli man groff dpkg-deb dpkg-shlibdeps; do need "$tool"; done

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log" >&2; exit 1; }

programs=(remote remote-inspect remote-ctl remote-device-host)
desktop=$prefix/share/applications/so.pemu.remote.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/so.pemu.remote.svg
metainfo=$prefix/share/metainfo/so.pemu.remote.metainfo.xml
expected=("$desktop" "$icon" "$metainfo")
for program in "${programs[@]}"; do
  expected+=("$prefix/bin/$program" "$prefix/share/man/man1/$program.1")
done
for file in "${expected[@]}"; do
  [[ -f "$file" ]] || fail "not installed: ${file#"$prefix"/}"
done
for program in "${programs[@]}"; do
  [[ -x "$prefix/bin/$program" ]] || continue
  # The installed copy must run on its own, away from the build folder.
  "$prefix/bin/$program" --help >"$scratch/help.out" 2>&1 || fail "$program --help exited with $?"
  grep -q "usage: " "$scratch/help.out" || fail "$program --help printed no usage"
done

if [[ -f "$desktop" ]]; then
  desktop-file-validate "$desktop" >"$scratch/desktop.log" 2>&1 || true
  # The validator exits 0 on hints and warnings too; a desktop ignores neither.
  if [[ -s "$scratch/desktop.log" ]]; then fail "desktop-file-validate: $(cat "$scratch/desktop.log")"; fi
  # The menu entry must start the installed program, show the installed icon and be matched to the
  # window by its class.
  grep -qx "Exec=remote" "$desktop" || fail "the desktop entry does not start remote"
  grep -qx "Icon=so.pemu.remote" "$desktop" || fail "the desktop entry does not name the icon so.pemu.remote"
  grep -qx "StartupWMClass=so.pemu.remote" "$desktop" || fail "the desktop entry does not name the window class"
fi
if [[ -f "$metainfo" ]]; then
  appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/appstream.log" 2>&1 \
    || fail "appstreamcli validate: $(cat "$scratch/appstream.log")"
  grep -q "<launchable type=\"desktop-id\">so.pemu.remote.desktop</launchable>" "$metainfo" \
    || fail "the metadata does not launch so.pemu.remote.desktop"
fi
if [[ -f "$icon" ]]; then
  grep -q "<svg" "$icon" || fail "the icon is not an SVG image"
fi

for program in "${programs[@]}"; do
  page=$prefix/share/man/man1/$program.1
  [[ -f "$page" ]] || continue
  groff -man -ww -z "$page" >"$scratch/groff.log" 2>&1 || true
  [[ -s "$scratch/groff.log" ]] && fail "groff warns on $program.1: $(cat "$scratch/groff.log")"
  MANWIDTH=80 man --warnings -l "$page" 2>"$scratch/man.log" >"$scratch/man.out" || fail "man cannot render $program.1"
  [[ -s "$scratch/man.log" ]] && fail "man warns on $program.1: $(cat "$scratch/man.log")"
  grep -q "EXIT STATUS" "$scratch/man.out" || fail "$program.1 has no EXIT STATUS section"
done

# The package is built from the same install tree; nothing is compiled or linked again.
package_dir=$scratch/package
if cpack -G DEB -B "$package_dir" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1; then
  packages=("$package_dir"/remote_*.deb)
  if [[ ! -f "${packages[0]}" ]]; then
    fail "cpack made no remote_*.deb"
  else
    deb=${packages[0]}
    [[ "$(dpkg-deb -f "$deb" Package)" == remote ]] || fail "the package is not named remote"
    [[ -n "$(dpkg-deb -f "$deb" Maintainer)" ]] || fail "the package has no maintainer"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libsdl2 libcairo2 libssh; do
      [[ "$depends" == *"$library"* ]] || fail "the package does not depend on $library: Depends: $depends"
    done
    dpkg-deb -c "$deb" >"$scratch/contents"
    for path in usr/bin/remote usr/bin/remote-ctl usr/bin/remote-inspect usr/bin/remote-device-host \
                usr/share/applications/so.pemu.remote.desktop usr/share/man/man1/remote-ctl.1; do
      grep -q " \./$path\$" "$scratch/contents" || fail "the package does not hold /$path"
    done
  fi
else
  fail "cpack failed: $(tail -20 "$scratch/cpack.log")"
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install checks passed"
