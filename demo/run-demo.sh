#!/usr/bin/env bash
# Lays a fresh demo system root under the build folder (registry install
# root, policy file set, metabase with one site on 127.0.0.1:8080 and the
# filter), starts the event bus with the recorder plug-in subscribed to every
# event, installs the file-monitor service and its manager control, and runs
# the web host in the foreground; the services stop with it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
port="${VG_DEMO_PORT:-8080}"
root="$build/demo-sysroot"
install="$root/install"
site="$root/site"

rm -rf "$root"
mkdir -p "$install/Policies" "$site"
cp -R "$here/site/." "$site/"
for f in "$here"/policies/*.ini; do
  sed "s|@SITEROOT@|$site|g" "$f" > "$install/Policies/$(basename "$f")"
done

cp "$here/../policy/template/veyrguard.settings" "$install/"

reg() { "$build/platform/registry_tool/vg-registry" --sysroot "$root" set "$@"; }
reg 'SOFTWARE\Norvane\Veyrguard2' Path "$install"
reg 'SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName' ComputerName "$(hostname)"

# Language servers of the management controls (the shipped tables) and the demo's OEM branding.
mkdir -p "$root/resources"
for table in "$here/../platform/resources/tables"/*.strings "$here"/resources/*.strings; do
  cp "$table" "$root/resources/"
  progid="$(basename "$table" .strings)"
  reg 'SOFTWARE\Classes\'"$progid" Library "$build/platform/resources/libvg_resources.so"
  reg 'SOFTWARE\Classes\'"$progid" Factory VG_CreateResourceServer
done

# The event bus: the shipped recorder plug-in receives every event. It is
# installed as a service under the service control manager stand-in, which
# starts it; it stops when the demo ends.
subscriber='SOFTWARE\Norvane\EventBus\Subscribers\Demo\Recorder'
reg "$subscriber\Client Details" 'Client Type' Handler
reg "$subscriber\Client Details" Module "$build/eventbus/libvg_bus_recorder.so"
reg "$subscriber\Subscriptions\All" Workgroup '*'
"$build/eventbus/zephrin" --sysroot "$root" -i
sc() { "$build/platform/sc_tool/vg-sc" --sysroot "$root" "$@"; }
trap 'sc stop NORVANEFMON >/dev/null 2>&1 || true; sc stop "Norvane Event Bus" >/dev/null 2>&1 || true' EXIT
# The bus listens once a connect to its socket succeeds (curl's code 7 is a
# refused or missing socket; the bus answers anything else and hangs up).
rc=7
for _ in $(seq 1 100); do
  rc=0
  curl -s -m 1 --unix-socket "$root/eventbus/isam" http://bus/ -o /dev/null || rc=$?
  [ "$rc" -ne 7 ] && break
  sleep 0.1
done
if [ "$rc" -eq 7 ]; then
  echo "the event bus did not start; its log:" >&2
  cat "$root/scm/logs/norvane event bus.log" >&2 || true
  exit 1
fi

# The file monitor: the stand-in service NORVANEFMON, installed to start on
# demand, and its manager control, which publishes the service's settings
# (qmv.ini beside the control, reports into $root/logs) and arms it.
sc create NORVANEFMON --bin "\"$build/filemonitor/vg-fmon\"" --start demand >/dev/null
qmv="$root/Program Files/Norvane/QMV"
mkdir -p "$qmv" "$root/logs"
ln -s "$build/filemonitor/libFendral.so" "$qmv/libFendral.so"
reg 'SOFTWARE\Classes\Norvane_QMV.PathsCtrl' Library "$qmv/libFendral.so"
reg 'SOFTWARE\Classes\Norvane_QMV.PathsCtrl' Factory VG_CreatePathsCtrl
reg 'SOFTWARE\Norvane' LogPath "$root/logs/qmv.log"

cat > "$root/metabase.xml" <<XML
<?xml version="1.0"?>
<Metabase>
  <Key Name="LM">
    <Key Name="W3SVC" KeyType="IIsWebService">
      <Key Name="Filters" KeyType="IIsFilters" FilterLoadOrder="Veyrguard2">
        <Key Name="Veyrguard2" KeyType="IIsFilter" FilterPath="$build/filter/libVeyrguard.so" FilterDescription="Veyrguard v 2.0"/>
      </Key>
      <Key Name="1" KeyType="IIsWebServer" ServerComment="Demo web site" ServerBindings="127.0.0.1:$port:">
        <Key Name="Root" KeyType="IIsWebVirtualDir" Path="$site"/>
      </Key>
    </Key>
  </Key>
</Metabase>
XML

url="http://127.0.0.1:$port"
cat <<TEXT
Veyrguard demo: system root $root
Policies: $install/Policies (edit them, then run:
  $build/platform/refresh_tool/vg-refresh --sysroot $root   to make the running filter reload)

Try, in another terminal:
  curl -i $url/                                  # passes: the demo home page
  curl -i $url/hello.txt                         # passes
  curl -i "$url/docs/guide.htm?topic=install"    # passes
  curl -i "$url/?q=<script>alert(1)</script>"     # 406: keyword <SCRIPT in the query
  curl -i "$url/?id=1%27%20OR%201=1"               # 406: keyword ' OR 1=1 after decoding
  curl -i $url/missing.htm                       # 404 alert page: the file does not exist
  curl -i -X PUT $url/hello.txt                  # 406: method not allowed
  curl -i "$url/scripts/search.htm?q=<%25"        # 302 to /blocked.htm: the /scripts/ policy redirects
  curl -i -H "X=1: y" $url/                       # 406: malformed header line
Events go to the event bus (zephrin) on $root/eventbus/isam; its recorder plug-in
writes each one as a JSON line: tail -f $root/eventbus/recorder.log
Counters are saved every minute to $install/Veyrguard.ctr.
The file monitor (service NORVANEFMON, started when armed) is managed on a page of its own:
  $build/platform/console/vg-console --sysroot '$root' --root '$install' --control Norvane_QMV.PathsCtrl --web 127.0.0.1:0
add a folder there, press Arm, and its changes are written to $root/logs/fmon-report.log.
Stop with Ctrl-C.

TEXT
# Not exec: the bus is stopped when the web host ends.
"$build/platform/webhost/webhost" --sysroot "$root"
