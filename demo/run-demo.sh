#!/usr/bin/env bash
# The whole demo system: lays a fresh system root under the build folder,
# starts the services and the management consoles, prints what to try, and
# on Ctrl-C stops everything it started (the root stays for inspection).
# Usage: run-demo.sh [BUILD]; VG_DEMO_PORT sets the demo site's port (8080).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
port="${VG_DEMO_PORT:-8080}"
second_port="${VG_DEMO_SECOND_PORT:-$((port + 1))}"
root="$build/demo-sysroot"
install="$root/install"

"$here/lay-root.sh" "$build" "$root" "$port" "$second_port"
trap '"$here/stop-system.sh" "$build" "$root"; echo "stopped; the system root stays in $root"' EXIT
"$here/start-system.sh" "$build" "$root" "$port"

url="http://127.0.0.1:$port"
page() { grep "^$1 " "$root/demo/urls" | cut -d' ' -f2; }
cat <<TEXT
Veyrguard demo: system root $root
Services (vg-sc --sysroot $root list): W3SVC (webhost with the filter on $url and an
unprotected second site on http://127.0.0.1:$second_port), the event bus, NORVANEFMON (not armed).

Management consoles, open in a browser:
  site policy manager:  $(page sites)
  file-monitor manager: $(page filemonitor)
  activity scanner:     $(page scanner)

Try: in the site policy manager select the demo site, open Keywords, Add, type a word
(say EVILWORD), press Enter, then Apply. Then:
  curl -i "$url/?q=EVILWORD"                    # 406 with a reference id
  tail -n1 $root/eventbus/recorder.log          # the event, with the same reference id
The activity scanner's charts for the demo site move as vg-statgen adds a slot every 10 s.

More requests:
  curl -i $url/                                  # passes: the demo home page
  curl -i "$url/docs/guide.htm?topic=install"    # passes
  curl -i "$url/?q=<script>alert(1)</script>"     # 406: keyword <SCRIPT in the query
  curl -i "$url/?id=1%27%20OR%201=1"               # 406: keyword ' OR 1=1 after decoding
  curl -i $url/missing.htm                       # 404 alert page: the file does not exist
  curl -i -X PUT $url/hello.txt                  # 406: method not allowed
  curl -i "$url/scripts/search.htm?q=<%25"        # 302 to /blocked.htm: the /scripts/ policy redirects
  curl -i "http://127.0.0.1:$second_port/?q=<script>"   # passes: the shop is not protected
Policies: $install/Policies. Stop with Ctrl-C.

TEXT
# Waits until Ctrl-C (or the web host's end), then the trap stops everything.
while "$build/platform/sc_tool/vg-sc" --sysroot "$root" query W3SVC 2>/dev/null | grep -q RUNNING; do
  sleep 1
done
