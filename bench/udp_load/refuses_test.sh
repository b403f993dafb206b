#!/bin/sh
# udp_load refuses every target outside 127.0.0.0/8 with status 2, before it opens any
# socket (checked with strace where the machine allows tracing).
tool=$1
fail=0
for target in 192.0.2.1:7777 10.0.0.1:7777 128.0.0.1:7777 0.0.0.0:7777 255.255.255.255:7777 \
              localhost:7777 126.255.255.255:7777; do
  out=$("$tool" run --target="$target" --peers=10 --rate=100 --seconds=1 2>&1)
  rc=$?
  if [ "$rc" -ne 2 ]; then
    echo "FAIL: $target: status $rc, expected 2: $out"
    fail=1
  fi
  case $target in
    localhost:*) expected="no names" ;;
    *) expected="outside 127.0.0.0/8" ;;
  esac
  case $out in
    *"$expected"*) ;;
    *) echo "FAIL: $target: message without \"$expected\": $out"; fail=1 ;;
  esac
done
if strace -f -o /dev/null true 2>/dev/null; then
  log=$(mktemp)
  strace -f -o "$log" -e trace=%network "$tool" run --target=192.0.2.1:7777 --seconds=1 \
    >/dev/null 2>&1
  trace=$(cat "$log")
  rm -f "$log"
  case $trace in
    *"socket("*|*"send"*|*"connect("*)
      echo "FAIL: network calls before the refusal:"
      echo "$trace"
      fail=1
      ;;
  esac
else
  echo "strace cannot trace here; the check for network calls is left out"
fi
[ "$fail" -eq 0 ] && echo "all refused"
exit "$fail"
