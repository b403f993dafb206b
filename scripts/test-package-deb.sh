#!/usr/bin/env bash
# Builds the Debian package and checks it as Debian checks its own: lintian, the units verified
# and the system unit's exposure rated, then installed, reinstalled over itself, removed and
# purged on this machine. Needs root and a machine without Orvitane installed; whatever happens,
# the package, its user and its data are gone again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
system_unit=/usr/lib/systemd/system/orvitane.service
user_unit=/usr/lib/systemd/user/orvitane.service
state=/var/lib/orvitane

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "ok    $*"; }

[ "$(id -u)" -eq 0 ] || fail "installs the package with dpkg: run as root"
# Empty or not-installed when dpkg holds nothing of the package.
on_machine() {
  local s
  s=$(dpkg-query -W -f='${db:Status-Status}' orvitane 2>/dev/null || true)
  [ -n "$s" ] && [ "$s" != not-installed ]
}
# What is here before is nobody's to overwrite or purge.
if on_machine; then
  fail "orvitane is installed on this machine; purge it first (dpkg --purge orvitane)"
fi
getent passwd orvitane >/dev/null && fail "a user orvitane exists already"
getent group orvitane >/dev/null && fail "a group orvitane exists already"
[ -e "$state" ] && fail "$state exists already"

deb=$(./scripts/package-deb.sh)
[ -f "$deb" ] || fail "package-deb.sh made no package"
echo "== Debian package $deb =="

tmp=$(mktemp -d)
pids=()
cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if on_machine; then
    dpkg --purge orvitane >/dev/null 2>&1 || true
  fi
  # A failed purge must not leave what this script made.
  getent passwd orvitane >/dev/null && deluser --system --quiet orvitane >/dev/null 2>&1
  getent group orvitane >/dev/null && delgroup --system --quiet orvitane >/dev/null 2>&1
  rm -rf "$state" "$tmp"
  exit "$rc"
}
trap cleanup EXIT

# --- The package as a file ----------------------------------------------------------------
rc=0
out=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || rc=$?
# (lintian's note that it runs as root is no finding)
grep -v "running with root privileges" <<<"$out" || true
[ "$rc" -eq 0 ] || fail "lintian reports errors or warnings"
ok "lintian --fail-on error,warning"

mkdir "$tmp/tree"
dpkg-deb -x "$deb" "$tmp/tree"
desktop-file-validate "$tmp/tree/usr/share/applications/orvitane.desktop" ||
  fail "desktop-file-validate"
ok "desktop-file-validate"

# The paths of the package that exist before it is installed (shared folders) must stay.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||; /^$/d' >"$tmp/paths"
: >"$tmp/preexisting"
while read -r p; do
  if [ -e "$p" ]; then echo "$p" >>"$tmp/preexisting"; fi
done <"$tmp/paths"
man_cache_before=$(find /var/cache/man -name 'orvitane.*' 2>/dev/null || true)
dsh_before=$(find /etc/systemd /var/lib/systemd/deb-systemd-helper-enabled \
  /var/lib/systemd/deb-systemd-helper-masked -name 'orvitane*' 2>/dev/null || true)

# --- Installed --------------------------------------------------------------------------
dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i"; }
ok "dpkg -i"

usage=$(/usr/bin/orvitane -h 2>&1) || fail "orvitane -h exits with $?"
[[ $usage == *"-no-browser"* && $usage == *"-config"* ]] || fail "orvitane -h: $usage"
ok "/usr/bin/orvitane -h"

IFS=: read -r _ _ uid gid _ home shell < <(getent passwd orvitane) || fail "no user orvitane"
getent group orvitane >/dev/null || fail "no group orvitane"
[ "$(getent group orvitane | cut -d: -f3)" = "$gid" ] || fail "orvitane's group is not orvitane"
[ "$home" = "$state" ] || fail "orvitane's home is $home"
case $shell in
  /usr/sbin/nologin | /sbin/nologin | /bin/false | /usr/bin/false) ;;
  *) fail "orvitane may log in: shell $shell" ;;
esac
[ "$uid" -lt 1000 ] || fail "orvitane is no system user (uid $uid)"
[ "$(stat -c '%U:%G %a' "$state")" = "orvitane:orvitane 700" ] ||
  fail "$state is $(stat -c '%U:%G %a' "$state")"
# Enabled as systemctl would, though systemd does not run here.
wants=/etc/systemd/system/multi-user.target.wants/orvitane.service
[ "$(readlink -f "$wants")" = "$(readlink -f "$system_unit")" ] ||
  fail "orvitane.service is not enabled"
ok "system user orvitane (uid $uid, $shell), $state, unit enabled"

# systemd-analyze verify reports problems on stderr but exits 0 for most: any word is a fault.
# (man formats the page of Documentation= and keeps a copy in /var/cache/man only at width 80.)
out=$(MANWIDTH=100 systemd-analyze verify "$system_unit" 2>&1) || fail "verify $system_unit: $out"
[ -z "$out" ] || fail "systemd-analyze verify $system_unit: $out"
mkdir -m 0700 "$tmp/runtime"
out=$(MANWIDTH=100 XDG_RUNTIME_DIR="$tmp/runtime" \
  systemd-analyze --user verify "$user_unit" 2>&1) ||
  fail "verify $user_unit: $out"
[ -z "$out" ] || fail "systemd-analyze --user verify $user_unit: $out"
ok "systemd-analyze verify (system and user unit)"

rating=$(systemd-analyze security --offline=true "$system_unit" 2>&1 |
  grep "Overall exposure level") ||
  fail "systemd-analyze security printed no rating"
score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$rating")
[ -n "$score" ] || fail "no figure in: $rating"
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "exposure $score is above 2.0: $rating"
ok "systemd-analyze security --offline=true: $rating"

# The unit's own command line, run as its user under a test notify socket.
service_test=tests/packaging/service_run_test.py
if [ -f "$service_test" ]; then
  python3 "$service_test" --unit "$system_unit" || fail "$service_test"
  ok "$service_test"
else
  echo "skip  $service_test is not there yet:" \
    "readiness, watchdog and stop under the notify protocol not checked"
fi

# What systemd's sandbox would refuse, seen in the program's system calls and paths.
python3 tests/packaging/unit_sandbox_test.py --unit "$system_unit" || fail "unit_sandbox_test.py"
ok "the program's system calls, sockets and paths fit the system unit's sandbox"

# --- The start-menu entry opens the copy that runs -------------------------------------
# xdg-open and systemctl are stand-ins that write down how they were called; the launcher is
# pointed at a free loopback port.
launcher=/usr/libexec/orvitane/orvitane-open
mkdir -p "$tmp/bin" "$tmp/home"
cat >"$tmp/bin/xdg-open" <<EOF
#!/bin/sh
echo "\$*" >>"$tmp/opened"
EOF
cat >"$tmp/bin/systemctl" <<EOF
#!/bin/bash
# The user unit's start: the program in the background, back once its page answers.
echo "\$*" >>"$tmp/started"
XDG_CONFIG_HOME="$tmp/home" XDG_DATA_HOME="$tmp/home" /usr/bin/orvitane -no-browser \
  -addr "\$ORVITANE_OPEN_ADDR" >"$tmp/started.log" 2>&1 &
echo \$! >"$tmp/started.pid"
for _ in \$(seq 100); do
  (exec 3<>"/dev/tcp/\${ORVITANE_OPEN_ADDR%:*}/\${ORVITANE_OPEN_ADDR##*:}") 2>/dev/null && exit 0
  sleep 0.1
done
exit 1
EOF
chmod 755 "$tmp/bin/xdg-open" "$tmp/bin/systemctl"

XDG_CONFIG_HOME="$tmp/home" XDG_DATA_HOME="$tmp/home" /usr/bin/orvitane -no-browser \
  -addr 127.0.0.1:0 >"$tmp/running.log" 2>&1 &
pids+=($!)
running=${pids[-1]}
addr=
for _ in $(seq 100); do
  addr=$(sed -n 's|.*GUI: *http://\([0-9.]*:[0-9]*\).*|\1|p' "$tmp/running.log")
  [ -n "$addr" ] && break
  sleep 0.1
done
[ -n "$addr" ] || { cat "$tmp/running.log"; fail "the program did not start"; }
PATH="$tmp/bin:$PATH" ORVITANE_OPEN_ADDR=$addr "$launcher" || fail "$launcher with a copy running"
[ "$(cat "$tmp/opened")" = "http://$addr/" ] || fail "launcher opened: $(cat "$tmp/opened")"
[ ! -e "$tmp/started" ] || fail "launcher started a second copy: $(cat "$tmp/started")"
kill "$running"
wait "$running" || fail "the program ended with status $? on SIGTERM"
pids=()

rm -f "$tmp/opened"
PATH="$tmp/bin:$PATH" ORVITANE_OPEN_ADDR=$addr "$launcher" || fail "$launcher with no copy running"
[ -f "$tmp/started.pid" ] && pids+=("$(cat "$tmp/started.pid")")
[ "$(cat "$tmp/started" 2>/dev/null)" = "--user start orvitane.service" ] ||
  fail "launcher did not start the user unit: $(cat "$tmp/started" 2>/dev/null)"
[ "$(cat "$tmp/opened" 2>/dev/null)" = "http://$addr/" ] ||
  fail "launcher did not open the page once started: $(cat "$tmp/opened" 2>/dev/null)"
# Not a child of this shell: stopped and waited for by its process id.
kill "${pids[-1]}"
for _ in $(seq 100); do
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
kill -0 "${pids[-1]}" 2>/dev/null && fail "the started program did not end on SIGTERM"
pids=()
ok "start-menu entry: opens the running copy, else starts the user unit and opens it"

# --- Reinstall, remove, purge -------------------------------------------------------------
# What the service would have written: a configuration, its key and history.
runuser -u orvitane -- sh -c "
  umask 077
  printf '%s\n' '{\"mode\":\"slave\",\"intervalSeconds\":7}' >$state/config.json
  mkdir -p $state/Orvitane
  head -c 32 /dev/urandom >$state/Orvitane/secret.key
  printf '%s\n' '{\"timeMs\":1,\"kind\":\"start\",\"mode\":\"slave\"}' \
    >>$state/Orvitane/history.jsonl
"
(cd "$state" && find . -type f -print0 | sort -z | xargs -0 md5sum) >"$tmp/data.md5"
stat -c '%n %U:%G %a' "$state" "$state/config.json" "$state/Orvitane" >"$tmp/data.stat"

dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i over itself"; }
(cd "$state" && md5sum --quiet -c "$tmp/data.md5") || fail "reinstalling changed the data"
stat -c '%n %U:%G %a' "$state" "$state/config.json" "$state/Orvitane" | diff "$tmp/data.stat" - ||
  fail "reinstalling changed owners or modes"
[ "$(id -u orvitane)" = "$uid" ] || fail "reinstalling changed orvitane's uid"
ok "reinstalled over itself: configuration, key and history kept"

# An upgrade: the same package as a later version.
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -R "$deb" "$tmp/next"
sed -i "s/^Version: .*/Version: $version+next/" "$tmp/next/DEBIAN/control"
dpkg-deb --root-owner-group --build "$tmp/next" "$tmp/next.deb" >/dev/null
dpkg -i "$tmp/next.deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "upgrade"; }
[ "$(dpkg-query -W -f='${Version}' orvitane)" = "$version+next" ] || fail "upgrade did not happen"
(cd "$state" && md5sum --quiet -c "$tmp/data.md5") || fail "upgrading changed the data"
stat -c '%n %U:%G %a' "$state" "$state/config.json" "$state/Orvitane" | diff "$tmp/data.stat" - ||
  fail "upgrading changed owners or modes"
[ "$(id -u orvitane)" = "$uid" ] || fail "upgrading changed orvitane's uid"
ok "upgraded to $version+next: configuration, key and history kept"

dpkg -L orvitane >"$tmp/installed"
dpkg -r orvitane >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -r"; }
[ ! -e /usr/bin/orvitane ] || fail "dpkg -r left /usr/bin/orvitane"
(cd "$state" && md5sum --quiet -c "$tmp/data.md5") || fail "dpkg -r changed the data"
getent passwd orvitane >/dev/null || fail "dpkg -r removed the user"
ok "removed: data and user kept"

dpkg --purge orvitane >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --purge"; }
left=()
while read -r p; do
  [ "$p" = "/." ] && continue
  if grep -qxF "$p" "$tmp/preexisting"; then
    [ -e "$p" ] || fail "purging removed $p, which was there before"
  elif [ -e "$p" ] || [ -L "$p" ]; then
    left+=("$p")
  fi
done <"$tmp/installed"
[ -e "$state" ] && left+=("$state")
getent passwd orvitane >/dev/null && left+=("user orvitane")
getent group orvitane >/dev/null && left+=("group orvitane")
[ "$(find /var/cache/man -name 'orvitane.*' 2>/dev/null || true)" = "$man_cache_before" ] ||
  left+=("$(find /var/cache/man -name 'orvitane.*')")
dsh_after=$(find /etc/systemd /var/lib/systemd/deb-systemd-helper-enabled \
  /var/lib/systemd/deb-systemd-helper-masked -name 'orvitane*' 2>/dev/null || true)
[ "$dsh_after" = "$dsh_before" ] || left+=("systemd links or state of orvitane.service")
[ ${#left[@]} -eq 0 ] || fail "dpkg --purge left: ${left[*]}"
ok "purged: no file of the package, no $state, no user or group"
echo "Debian package checks passed."
