#!/usr/bin/env bash
# Lays a fresh demo system root: registry (install root, computer name, the
# three management controls and the language servers, the event bus's
# subscriber tree with the recorder, a central-policy source switched off
# whose hand-off reaches the site policy manager), a metabase with the
# protected demo site and a second, unsecured one, the policy file set, the
# settings template with its help pages, statistics files, a qmv.ini, a page
# wizard's folder and a previous version's install for the importer. Starts
# nothing, and refuses a root on which a system still runs.
# Usage: lay-root.sh BUILD ROOT PORT SECOND_PORT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=demo/common.sh
. "$here/common.sh"
build="$(cd "$1" && pwd)"
root="$2"
port="$3"
second_port="$4"
install="$root/install"
site="$root/site"
shop="$root/shop"
controls="$root/Program Files/Norvane"

running="$(running_pids "$root" | tr '\n' ' ')"
if [ -n "$running" ]; then
  echo "lay-root: a system still runs on $root (pids ${running% }); stop it first: demo/stop-system.sh $build $root" >&2
  exit 1
fi
rm -rf "$root"
mkdir -p "$install/Policies" "$site" "$shop" "$root/resources" "$root/console" "$root/logs" \
  "$controls/Marbrin" "$controls/QMV" "$controls/Ostrel"
cp -R "$here/site/." "$site/"
# The central policy the bus fetches when switched on: the demo's global policy with one
# keyword more (a received policy replaces the global one section by section).
mkdir -p "$site/central"
awk '{ print } /^\[Keywords\]/ { print "900=1,3,CENTRALWORD" }' "$here/policies/web0.ini" \
  > "$site/central/VGRD_Policy.ini"
echo "<html><body>Shop: not protected</body></html>" > "$shop/default.htm"
for f in "$here"/policies/*.ini; do
  sed "s|@SITEROOT@|$site|g" "$f" > "$install/Policies/$(basename "$f")"
done
printf '[unsecured webs]\r\n2=1\r\n' >> "$install/Policies/option.ini"
cp "$here/../policy/template/veyrguard.settings" "$install/"
# The filter library sits in the install root, where the management side looks for it.
ln -s "$build/filter/libVeyrguard.so" "$install/libVeyrguard.so"
# The help pages the template names for each section; the console finds them below the
# install root through its docpath, a folder name relative to the root.
mkdir -p "$install/docs"
cp "$here/../policy/template/docs/"*.htm "$install/docs/"
printf '[FolderNames]\r\nRoot=%s\r\ndocpath=docs\r\n' "$install" > "$root/console/console.ini"

reg() { "$build/platform/registry_tool/vg-registry" --sysroot "$root" set "$@"; }
reg 'SOFTWARE\Norvane\Veyrguard2' Path "$install"
reg 'SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName' ComputerName "$(hostname)"

# The controls live in folders of the root: the file monitor keeps its qmv.ini
# beside its library.
register_control() {  # PROGID LIBRARY FOLDER FACTORY
  ln -s "$2" "$controls/$3/$(basename "$2")"
  reg 'SOFTWARE\Classes\'"$1" Library "$controls/$3/$(basename "$2")"
  reg 'SOFTWARE\Classes\'"$1" Factory "$4"
}
register_control VGRD_Sites.ManageSites "$build/sitemanager/libMarbrin.so" Marbrin VG_CreateManageSites
register_control Norvane_QMV.PathsCtrl "$build/filemonitor/libFendral.so" QMV VG_CreatePathsCtrl
register_control Ostrel.Activity_Scanner "$build/scanner/libOstrel.so" Ostrel VG_CreateActivityScanner

# Language servers of the management controls (the shipped tables) and the demo's OEM branding.
for table in "$here/../platform/resources/tables"/*.strings "$here"/resources/*.strings; do
  cp "$table" "$root/resources/"
  progid="$(basename "$table" .strings)"
  reg 'SOFTWARE\Classes\'"$progid" Library "$build/platform/resources/libvg_resources.so"
  reg 'SOFTWARE\Classes\'"$progid" Factory VG_CreateResourceServer
  reg 'SOFTWARE\Classes\'"$progid" Data "$root/resources/$(basename "$table")"
done

# The event bus: the shipped recorder plug-in receives every event.
subscriber='SOFTWARE\Norvane\EventBus\Subscribers\Demo\Recorder'
reg "$subscriber\Client Details" 'Client Type' Handler
reg "$subscriber\Client Details" Module "$build/eventbus/libvg_bus_recorder.so"
reg "$subscriber\Subscriptions\All" Workgroup '*'
# A central policy source, switched off: turning Enabled to 1 makes the bus fetch the demo
# site's central/VGRD_Policy.ini every 10 seconds, drop it as the hand-off file in the install
# root and start the console with "/ufn Veyrguard", which merges it into the global policy and
# makes the running filter reload.
central='SOFTWARE\Norvane\CentralPolicy\Demo'
reg "$central" Enabled 0
reg "$central" PolicyURI "http://127.0.0.1:$port/central/VGRD_Policy.ini"
reg "$central" PolicyFullFileName "$install/VGRD_Policy.ini"
reg "$central" ConsoleFullFileName "$build/platform/console/vg-console"
reg "$central" ProductName Veyrguard

# Site statistics for the activity scanner: on for the demo site.
reg 'SOFTWARE\Norvane\Veyrguard2\SiteStatistics' web-1 ENABLED
"$build/scanner/vg-statgen" --root "$install" --site 1 --seed 7
"$build/scanner/vg-statgen" --root "$install" --site 2 --seed 11

# The file monitor's policy: the demo site's folder watched (additions, removals,
# changes, renames) and the second site's home page (removal, changes, renames).
# A file inside an enabled watched folder is refused, so the watched file lies
# outside the demo site. The service's reports go beside the log named here.
reg 'SOFTWARE\Norvane' LogPath "$root/logs/qmv.log"
printf "[Dirs]\r\n%s=01111\r\n[Files]\r\n%s/default.htm=00111\r\n" "$site" "$shop" > "$controls/QMV/qmv.ini"

cat > "$root/metabase.xml" <<XML
<?xml version="1.0"?>
<Metabase>
  <Key Name="LM">
    <Key Name="W3SVC" KeyType="IIsWebService">
      <Key Name="Filters" KeyType="IIsFilters" FilterLoadOrder="Veyrguard2">
        <Key Name="Veyrguard2" KeyType="IIsFilter" FilterPath="$install/libVeyrguard.so" FilterDescription="Veyrguard v 2.0"/>
      </Key>
      <Key Name="1" KeyType="IIsWebServer" ServerComment="Demo web site" ServerBindings="127.0.0.1:$port:">
        <Key Name="Root" KeyType="IIsWebVirtualDir" Path="$site"/>
      </Key>
      <Key Name="2" KeyType="IIsWebServer" ServerComment="Shop" ServerBindings="127.0.0.1:$second_port:">
        <Key Name="Root" KeyType="IIsWebVirtualDir" Path="$shop"/>
      </Key>
    </Key>
  </Key>
</Metabase>
XML

# The page wizard's sample folder: wizard.ini and three pages.
mkdir -p "$root/wizard"
cp -R "$here/wizard/." "$root/wizard/"

# A previous version's install for the importer: the demo site's old policy file (named by
# its site id) and the previous version's install-root value in the registry; and a new
# install folder to convert it into, beside the running one, so that the demo's own policies
# stay as they are.
mkdir -p "$root/previous/Policies" "$root/upgraded/Policies"
for f in "$here"/previous/Policies/*.ini; do
  sed "s|@SITEROOT@|$site|g" "$f" > "$root/previous/Policies/$(basename "$f")"
done
reg 'SOFTWARE\Norvane\Veyrguard' Path "$root/previous"
cp "$here/../policy/template/veyrguard.settings" "$root/upgraded/"
