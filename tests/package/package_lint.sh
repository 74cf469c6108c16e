#!/usr/bin/env bash
# The packages as built: lintian finds no error in the client's package, its desktop entry passes
# desktop-file-validate (and names the windows' class) and its AppStream data appstreamcli validate; the
# dependencies computed from the binaries include the libraries the client loads by name, and the package asks
# for what its self-update runs and for a Chinese font; it recommends only the programs the client runs itself
# and Qt's Chinese texts, so that apt installing it on this machine brings no polkit authentication agent (the
# desktop's own), and on a desktop without any Chinese font it brings one; the raised package is the same tree
# at the raised version.
# Usage: package_lint.sh DEB RAISED_DEB VERSION RAISED_VERSION
set -uo pipefail
deb=$1
raised=$2
version=$3
raised_version=$4
. "$(dirname "$0")/../support/shell_kit.sh"
qv_work_folder
fail=0
bad() { echo "FAIL: $*"; fail=1; }

for f in "$deb" "$raised"; do
  [ -s "$f" ] || { echo "no package at $f"; exit 1; }
done

echo "== lintian $deb"
lintian --fail-on error --tag-display-limit 0 "$deb" || bad "lintian reports errors"

dpkg-deb -x "$deb" "$work/tree"
desktop=("$work"/tree/usr/share/applications/*.desktop)
metainfo=("$work"/tree/usr/share/metainfo/*.metainfo.xml)
[ -f "${desktop[0]}" ] || bad "no desktop entry in the package"
[ -f "${metainfo[0]}" ] || bad "no AppStream data in the package"
echo "== desktop-file-validate ${desktop[0]##*/}"
desktop-file-validate "${desktop[0]}" || bad "desktop-file-validate"
echo "== appstreamcli validate ${metainfo[0]##*/}"
appstreamcli validate --no-net "${metainfo[0]}" || bad "appstreamcli validate"
# The desktop entry names the icon the package installs, and the AppStream data launches that entry.
icon=$(sed -n 's/^Icon=//p' "${desktop[0]}")
[ -f "$work/tree/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || bad "no icon $icon in hicolor"
grep -q "<launchable type=\"desktop-id\">${desktop[0]##*/}</launchable>" "${metainfo[0]}" ||
  bad "the AppStream data does not launch ${desktop[0]##*/}"
# Docks tie the windows to the entry by their class (the installed client's windows: installed_client.sh).
grep -qx 'StartupWMClass=QVClient' "${desktop[0]}" || bad "the desktop entry names no StartupWMClass=QVClient"

echo "== control"
dpkg-deb -f "$deb" Package Version Architecture Installed-Size Depends
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || bad "version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
# Linked: Qt and its browser engine (the web-view module); loaded by name: the codec, sound and resampling
# libraries.
for lib in 'libqt6widgets6' 'libqt6webenginecore6' 'libavcodec[0-9]' 'libavutil[0-9]' 'libsdl2-2\.0-0' \
           'libsamplerate0'; do
  grep -Eq "(^|, )$lib" <<<"$depends" || bad "Depends names no $lib"
done
# What the self-update's install step runs: apt-get, and pkexec (the desktop's authentication agent answers
# it); in a Wayland session the client's mouse mode works through XWayland. Nothing else is recommended.
grep -Eq "(^|, )apt(,|$| )" <<<"$depends" || bad "Depends names no apt"
# Every word of the client is Chinese: a Chinese face, whichever of the three the desktop has.
cjk='fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei'
grep -Fq "$cjk" <<<"$depends" || bad "Depends names no Chinese font ($cjk)"
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
[ "$(tr -d ' ' <<<"$recommends" | tr ',' '\n' | sort | paste -sd,)" = "pkexec,qt6-translations-l10n,xwayland" ] ||
  bad "Recommends is not pkexec, xwayland and qt6-translations-l10n alone: $recommends"
# apt, installing the package here as a user would (recommended packages too), brings no authentication agent.
agents=$(apt-cache showpkg polkit-1-auth-agent 2>/dev/null | sed -n '/^Reverse Provides:/,$p' | tail -n +2 |
         awk '{print $1}' | sort -u)
if apt-get install -s "$(realpath "$deb")" >"$work/apt-simulation.txt" 2>&1; then
  pulled=$(awk '/^Inst /{print $2}' "$work/apt-simulation.txt" | sort -u)
  echo "apt install ./${deb##*/} would install $(wc -w <<<"$pulled") packages"
  agent=$(comm -12 <(echo "$agents") <(echo "$pulled"))
  [ -z "$agent" ] || bad "apt would install an authentication agent with the package: $agent"
else
  echo "apt could not work out the package's installation here (no package lists?): not looked at"
  tail -n 5 "$work/apt-simulation.txt"
fi
# A desktop without any Chinese font: this machine's package database less every package that installs a font
# with Chinese glyphs (fc-list names their files). apt installing the package there brings one.
cjk_packages=$(fc-list :lang=zh file | cut -d: -f1 | xargs -r dpkg -S 2>/dev/null | cut -d: -f1 | tr ',' '\n' |
               tr -d ' ' | sort -u)
echo "packages with Chinese faces here: $(echo $cjk_packages)"
awk -v drop="$(echo $cjk_packages)" 'BEGIN { n = split(drop, d, " "); for (i = 1; i <= n; i++) gone[d[i]] = 1 }
     /^Package: / { skip = ($2 in gone) } !skip { print }' /var/lib/dpkg/status >"$work/status-without-cjk"
if apt-get install -s -o Dir::State::status="$work/status-without-cjk" "$(realpath "$deb")" \
     >"$work/apt-without-cjk.txt" 2>&1; then
  font=$(awk '/^Inst /{print $2}' "$work/apt-without-cjk.txt" | grep -xE 'fonts-noto-cjk|fonts-wqy-microhei|fonts-wqy-zenhei')
  echo "on a desktop without a Chinese font apt brings: ${font:-nothing}"
  [ -n "$font" ] || bad "apt installs no Chinese font with the package on a desktop without one"
else
  echo "apt could not work out the installation on a desktop without a Chinese font (no package lists?): not looked at"
  tail -n 5 "$work/apt-without-cjk.txt"
fi

echo "== raised package"
dpkg --compare-versions "$raised_version" gt "$version" || bad "$raised_version is not newer than $version"
[ "$(dpkg-deb -f "$raised" Version)" = "$raised_version" ] || bad "the raised package's version is not $raised_version"
for field in Package Architecture Depends; do
  [ "$(dpkg-deb -f "$raised" "$field")" = "$(dpkg-deb -f "$deb" "$field")" ] || bad "the raised package's $field differs"
done
list() { dpkg-deb -c "$1" | awk '{print $1, $2, $6}' | sort; }
diff <(list "$deb") <(list "$raised") || bad "the raised package holds other files"
dpkg-deb -x "$raised" "$work/raised"
cmp -s "$work/tree/usr/bin/qvclient" "$work/raised/usr/bin/qvclient" && bad "the raised package has the same program"
# dpkg takes it as the newer version of the installed package and replaces the program.
. "$(dirname "$0")/scratch_root.sh"
scratch_install "$work/root" "$deb" "$work/dpkg.log" && scratch_install "$work/root" "$raised" "$work/dpkg.log" ||
  { cat "$work/dpkg.log"; bad "dpkg could not install the raised package over the package"; }
grep -q "upgrade qvclient:[a-z0-9]* $version $raised_version" "$work/dpkg.log.history" ||
  bad "dpkg did not upgrade $version to $raised_version"
cmp -s "$work/root/usr/bin/qvclient" "$work/raised/usr/bin/qvclient" || bad "the upgrade left another program"
exit $fail
