// The scanner on vg-console's web page in the system's headless Chromium: a click on a web
// site whose statistics are on draws its eight chart panels. Arguments: vg-console,
// libOstrel.so, vg-registry, vg-statgen, the resource server library, the scanner's string
// table, the screenshot path (kept for a person to look at).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

// puppeteer-core is installed once, beside the console's own browser test.
const puppeteer = createRequire(path.join(process.env.VG_BROWSER_DIR, "package.json"))("puppeteer-core");

const [console_bin, ostrel, registry_bin, statgen_bin, resources_lib, table, screenshot] = process.argv.slice(2);
const browser_bin = process.env.CHROMIUM || "/usr/bin/chromium";

function expect(condition, message) {
  if (!condition) {
    console.error("FAIL: " + message);
    process.exitCode = 1;
    throw new Error(message);
  }
}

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

const host = spawn(console_bin, ["--sysroot", sysroot, "--root", root, "--control", "Ostrel.Activity_Scanner", "--web", "127.0.0.1:0"], {
  env,
  stdio: ["ignore", "pipe", "inherit"],
});
const url = await new Promise((resolve, reject) => {
  let out = "";
  host.stdout.on("data", (c) => {
    out += c;
    if (out.includes("\n")) resolve(out.split("\n")[0].trim());
  });
  host.on("exit", () => reject(new Error("vg-console ended before it served: " + out)));
});

let browser;
try {
  browser = await puppeteer.launch({
    executablePath: browser_bin,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", `--user-data-dir=${path.join(work, "profile")}`],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 900 });
  page.setDefaultTimeout(60000);  // sanitizer builds beside other tests draw slowly
  await page.goto(url);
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
  if (host.exitCode === null) {
    // The console still writes its files while it stops: remove them once it is gone.
    const gone = new Promise((resolve) => host.once("exit", resolve));
    host.kill("SIGTERM");
    await Promise.race([gone, new Promise((resolve) => setTimeout(resolve, 10000))]);
  }
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
