#!/usr/bin/env bash
# Runs a command on an X server of its own and returns its exit status:
#   with_xvfb.sh [-s WIDTHxHEIGHTxDEPTH] command [arguments...]
# The server (Xvfb) picks a free display itself and reports it once it
# accepts clients (-displayfd), so tests started at the same moment never
# pick the same display. Clients get a private cookie (XAUTHORITY), and the
# server is stopped however the command ends.
set -euo pipefail

screen=1280x1024x24
if [ "${1:-}" = "-s" ]; then
  screen=$2
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: with_xvfb.sh [-s WxHxD] command [arguments...]" >&2
  exit 2
fi
for tool in Xvfb xauth; do
  command -v "$tool" >/dev/null || {
    echo "with_xvfb.sh: $tool is missing (tools/bootstrap.sh installs it)" >&2
    exit 2
  }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/sylvo-xvfb.XXXXXX")
server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The server accepts every cookie of its authority file whatever display the
# entry names; the client looks its cookie up by the display it was given.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$dir/authority"
xauth -q -f "$dir/authority" add :0 . "$cookie"
mkfifo "$dir/ready"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -auth "$dir/authority" 3>"$dir/ready" >"$dir/server.log" 2>&1 &
server=$!
# The server writes its display number when ready; if it ends before that,
# the pipe closes and nothing is read. The limit is for a very loaded machine.
display=
read -r -t 300 display <"$dir/ready" || true
if ! [[ "$display" =~ ^[0-9]+$ ]]; then
  echo "with_xvfb.sh: Xvfb did not start:" >&2
  cat "$dir/server.log" >&2
  exit 2
fi
xauth -q -f "$dir/authority" add ":$display" . "$cookie"

status=0
DISPLAY=":$display" XAUTHORITY="$dir/authority" "$@" || status=$?
exit "$status"
