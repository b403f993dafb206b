#!/usr/bin/env bash
# The Windows step of the test command: cross-builds orvitane.exe and the Windows test
# programs, then runs them under Wine in a fresh prefix (no display needed), with a
# throwaway CA and a TLS server on loopback for the SChannel tests, and finally the
# end-to-end test of orvitane.exe; then the installer in a second fresh prefix (install,
# service, upgrade, uninstall). Push messages go to HTTP and HTTPS servers of their own.
# Tests that need what Wine lacks print why they skip.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
./scripts/package-windows.sh --tests
command -v openssl >/dev/null || { echo "openssl is needed for the TLS test" >&2; exit 1; }

work=$(mktemp -d /tmp/orvitane-wine.XXXXXX)
server_pid=""
cleanup() {
  # shellcheck disable=SC2086
  [ -n "$server_pid" ] && kill $server_pid 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine plays through ALSA; its default device goes to a file here (the test machines have no
# sound card), so that the MCI playback can be checked by what arrived there.
mkdir -p "$work/home"
printf 'pcm.!default {\n  type file\n  slave.pcm "null"\n  file "%s"\n  format "raw"\n}\n' \
  "$work/played.raw" > "$work/home/.asoundrc"
export HOME="$work/home" ORVITANE_SOUND_CAPTURE="$work/played.raw"
wineboot --init >/dev/null 2>&1 || true

# A throwaway CA and a certificate for "localhost" signed by it.
(
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvitane Test CA" \
    -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
  printf "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" > ext.cnf
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile ext.cnf -out server.pem 2>/dev/null
  openssl x509 -in ca.pem -outform DER -out ca.der
  # And one for "localhost" that no trusted root signed.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost" -keyout self.key -out self.pem 2>/dev/null
)
tls_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
openssl s_server -accept "127.0.0.1:$tls_port" -cert "$work/server.pem" -key "$work/server.key" \
  -tls1_2 -rev -quiet >"$work/s_server.log" 2>&1 &
server_pid=$!
self_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
openssl s_server -accept "127.0.0.1:$self_port" -cert "$work/self.pem" -key "$work/self.key" \
  -tls1_2 -rev -quiet >"$work/s_server_self.log" 2>&1 &
server_pid="$server_pid $!"
export ORVITANE_TLS_TEST_PORT="$tls_port" ORVITANE_TLS_TEST_CA="$work/ca.der"
export ORVITANE_TLS_TEST_UNTRUSTED_PORT="$self_port"

# The push tests' HTTP and HTTPS servers (Python's http.server). Each stops when its input
# ends: the input is a FIFO whose writer this script holds open until it exits.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
start_push_server() {  # name, extra arguments...; sets push_server_port
  local name=$1 fd
  shift
  mkfifo "$work/$name.in"
  python3 tests/alert/push_server.py --record "$work/$name.jsonl" "$@" \
    <"$work/$name.in" >"$work/$name.out" 2>&1 &
  server_pid="$server_pid $!"
  exec {fd}>"$work/$name.in"
  for _ in $(seq 100); do
    grep -q '^PORT ' "$work/$name.out" && break
    sleep 0.1
  done
  push_server_port=$(sed -n 's/^PORT //p' "$work/$name.out")
  [ -n "$push_server_port" ] || { echo "push test server $name did not start:" >&2; cat "$work/$name.out" >&2; exit 1; }
}
start_push_server push
export ORVITANE_PUSH_TEST_PORT="$push_server_port"
start_push_server push-tls --cert "$work/server.pem" --key "$work/server.key"
export ORVITANE_PUSH_TEST_TLS_PORT="$push_server_port"
ORVITANE_PUSH_TEST_RECORD=$(winpath "$work/push.jsonl")
ORVITANE_PUSH_TEST_TLS_RECORD=$(winpath "$work/push-tls.jsonl")
export ORVITANE_PUSH_TEST_RECORD ORVITANE_PUSH_TEST_TLS_RECORD

status=0
for t in build/windows/*_test.exe; do
  echo "== $(basename "$t") (Wine)"
  if ! wine "$t"; then status=1; fi
done
echo "== orvitane.exe end to end (Wine)"
python3 tests/wine/e2e_windows.py build/windows/orvitane.exe || status=1

# Wine's event log keeps nothing; its ReportEventW traces each entry at the entry's level, so
# the writer's system calls are checked there.
echo "== event log writer (Wine's ReportEventW)"
WINEDEBUG=err+eventlog,warn+eventlog,trace+eventlog \
  wine build/windows/platform_test.exe --gtest_filter='EventLogTest.*' >"$work/eventlog.txt" 2>&1 || status=1
for want in 'err:eventlog:ReportEventW L"Ereignistest Fehler' \
            'warn:eventlog:ReportEventW L"Ereignistest Warnung' \
            'trace:eventlog:ReportEventW L"Ereignistest Information'; do
  if grep -qF "$want" "$work/eventlog.txt"; then
    echo "ok $want"
  else
    echo "FAIL: no $want"; cat "$work/eventlog.txt"; status=1
  fi
done

# The installer in a prefix of its own. A service outlives one wine command only with a
# persistent wineserver, started once the fresh prefix has settled (started earlier,
# msiexec's StartServices fails with error 1055).
echo "== installer (Wine, fresh prefix)"
wineserver -k 2>/dev/null || true
export WINEPREFIX="$work/msi-prefix"
wineboot --init >/dev/null 2>&1 || true
wineserver -w
wineserver -p
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
python3 tests/wine/msi_windows.py "build/packages/orvitane-$version-x64.msi" build/windows/orvitane.exe \
  || status=1
echo "Windows step: $(( $(date +%s) - start )) s"
exit $status
