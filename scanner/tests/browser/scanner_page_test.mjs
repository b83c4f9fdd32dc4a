// The scanner on vg-console's web page in the system's headless Chromium: a click on a web
// site whose statistics are on draws its eight chart panels. Arguments: vg-console,
// libOstrel.so, vg-registry, vg-statgen, the resource server library, the scanner's string
// table, the screenshot path (kept for a person to look at).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

// The page tests' shared host, beside the console's own browser test (and its puppeteer-core).
const { expect, serve, launchChromium, stop, openPage } = await import(
  pathToFileURL(path.join(process.env.VG_BROWSER_DIR, "page_host.mjs")).href
);

const [console_bin, ostrel, registry_bin, statgen_bin, resources_lib, table, screenshot] = process.argv.slice(2);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "vg-scanner-browser-"));
const sysroot = path.join(work, "sysroot");
const root = path.join(work, "install");
const libdir = path.join(sysroot, "Program Files", "Norvane", "Ostrel");
fs.mkdirSync(libdir, { recursive: true });
fs.symlinkSync(ostrel, path.join(libdir, "libOstrel.so"));
const env = { ...process.env, VEYRGUARD_SYSROOT: sysroot };
const reg = (key, name, value) => {
  const r = spawnSync(registry_bin, ["set", key, name, value], { env });
  expect(r.status === 0, `vg-registry set ${key} ${name}: ${r.stderr}`);
};
reg("SOFTWARE\\Classes\\Ostrel.Activity_Scanner", "Library", path.join(libdir, "libOstrel.so"));
reg("SOFTWARE\\Classes\\Ostrel.Activity_Scanner", "Factory", "VG_CreateActivityScanner");
reg("SOFTWARE\\Classes\\VGRD_STATS_RS409.clsResources", "Library", resources_lib);
reg("SOFTWARE\\Classes\\VGRD_STATS_RS409.clsResources", "Factory", "VG_CreateResourceServer");
reg("SOFTWARE\\Classes\\VGRD_STATS_RS409.clsResources", "Data", table);
reg("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", "PC1");
reg("SOFTWARE\\Norvane\\Veyrguard2", "Path", root);
reg("SOFTWARE\\Norvane\\Veyrguard2\\SiteStatistics", "web-1", "ENABLED");
fs.writeFileSync(
  path.join(sysroot, "metabase.xml"),
  '<Metabase><Key Name="LM"><Key Name="W3SVC" KeyType="IIsWebService">' +
    '<Key Name="1" KeyType="IIsWebServer" ServerComment="Default Web Site"/>' +
    "</Key></Key></Metabase>\n"
);
expect(spawnSync(statgen_bin, ["--root", root, "--site", "1"], { env }).status === 0, "vg-statgen");

const { child: host, url } = await serve(
  console_bin,
  ["--sysroot", sysroot, "--root", root, "--control", "Ostrel.Activity_Scanner", "--web", "127.0.0.1:0"],
  env
);

let browser;
try {
  browser = await launchChromium(path.join(work, "profile"));
  const page = await openPage(browser, url, 1100, 900);
  await page.waitForSelector('[data-key="1"]');
  await page.click('[data-key="1"]');
  await page.waitForFunction(() => document.querySelectorAll("[data-chart] svg polyline").length === 8);
  const vertices = await page.evaluate(() =>
    [...document.querySelectorAll("[data-chart] svg polyline")].map((p) => p.getAttribute("points").trim().split(/\s+/).length)
  );
  expect(vertices.every((n) => n === 91), "every panel charts 91 points: " + vertices);
  await page.screenshot({ path: screenshot });
  console.log("scanner browser test passed; screenshot " + screenshot);
} finally {
  if (browser) await browser.close();
  await stop(host);
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
