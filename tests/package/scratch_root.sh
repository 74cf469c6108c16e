# Sourced by the package tests: installs a package with dpkg into a scratch root that has a package database of
# its own (never the machine's). The packages it depends on are the machine's and are not in that database.
# scratch_install ROOT DEB LOG   status 0 once dpkg installed DEB into ROOT (dpkg's output and log in LOG).
scratch_install() {
  local root=$1 deb=$2 log=$3
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  [ -e "$root/var/lib/dpkg/status" ] || : >"$root/var/lib/dpkg/status"
  [ -e "$root/var/lib/dpkg/available" ] || : >"$root/var/lib/dpkg/available"
  dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --log="$log.history" \
    -i "$deb" >>"$log" 2>&1
}
