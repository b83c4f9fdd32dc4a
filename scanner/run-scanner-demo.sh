#!/usr/bin/env bash
# Shows the activity scanner on vg-console's web page: a fresh system root under the build
# folder with two web sites (statistics on for site 1), vg-statgen adding a minute slot to
# site 1 every ten seconds, and the console in the foreground. Usage: run-scanner-demo.sh [build]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
root="$build/scanner-demo-sysroot"
install="$root/install"
lib="$root/Program Files/Norvane/Ostrel"

rm -rf "$root"
mkdir -p "$install" "$lib" "$root/resources"
ln -s "$build/scanner/libOstrel.so" "$lib/libOstrel.so"
reg() { "$build/platform/registry_tool/vg-registry" --sysroot "$root" set "$@"; }
reg 'SOFTWARE\Classes\Ostrel.Activity_Scanner' Library "$lib/libOstrel.so"
reg 'SOFTWARE\Classes\Ostrel.Activity_Scanner' Factory VG_CreateActivityScanner
table="$here/../platform/resources/tables/VGRD_STATS_RS409.clsResources.strings"
cp "$table" "$root/resources/"
reg 'SOFTWARE\Classes\VGRD_STATS_RS409.clsResources' Library "$build/platform/resources/libvg_resources.so"
reg 'SOFTWARE\Classes\VGRD_STATS_RS409.clsResources' Factory VG_CreateResourceServer
reg 'SOFTWARE\Classes\VGRD_STATS_RS409.clsResources' Data "$root/resources/$(basename "$table")"
reg 'SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName' ComputerName "$(hostname)"
reg 'SOFTWARE\Norvane\Veyrguard2' Path "$install"
reg 'SOFTWARE\Norvane\Veyrguard2\SiteStatistics' web-1 ENABLED
cat > "$root/metabase.xml" <<'XML'
<Metabase><Key Name="LM"><Key Name="W3SVC" KeyType="IIsWebService">
<Key Name="1" KeyType="IIsWebServer" ServerComment="Default Web Site"/>
<Key Name="3" KeyType="IIsWebServer" ServerComment="Shop"/>
</Key></Key></Metabase>
XML
"$build/scanner/vg-statgen" --root "$install" --site 3 --seed 7
"$build/scanner/vg-statgen" --root "$install" --site 1 --follow 10 &
writer=$!
trap 'kill "$writer" 2>/dev/null || true' EXIT
VEYRGUARD_SYSROOT="$root" "$build/platform/console/vg-console" --sysroot "$root" --root "$install" \
  --control Ostrel.Activity_Scanner --web 127.0.0.1:0
