// The file-monitor manager on vg-console's web page in the system's headless Chromium: every
// column has its header, no empty detail pane is shown and each tool has a picture of its own;
// the add-new line shows its hint while an entry is current; a person types a folder into the
// grid's add-new line and presses Enter, and qmv.ini holds it.
// Arguments: vg-console, libFendral.so, vg-registry, the resource server library, the
// manager's string table, the screenshot path (kept for a person to look at).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

// The page tests' shared host, beside the console's own browser test (and its puppeteer-core).
const { expect, serve, launchChromium, stop, openPage } = await import(
  pathToFileURL(path.join(process.env.VG_BROWSER_DIR, "page_host.mjs")).href
);

const [console_bin, fendral, registry_bin, resources_lib, table, screenshot] = process.argv.slice(2);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "vg-fmon-browser-"));
const sysroot = path.join(work, "sysroot");
const root = path.join(work, "install");
const libdir = path.join(sysroot, "Program Files", "Norvane", "QMV");
const policy = path.join(libdir, "qmv.ini");
const watched = path.join(sysroot, "data");
fs.mkdirSync(libdir, { recursive: true });
fs.mkdirSync(root, { recursive: true });
fs.mkdirSync(watched, { recursive: true });
fs.symlinkSync(fendral, path.join(libdir, "libFendral.so"));
fs.writeFileSync(policy, "");
// The temporary root counts as a local fixed drive, whatever it lies on.
fs.mkdirSync(path.join(sysroot, "platform"), { recursive: true });
fs.writeFileSync(path.join(sysroot, "platform", "drives.ini"), `[Drives]\n${sysroot}=2\n`);
const env = { ...process.env, VEYRGUARD_SYSROOT: sysroot };
const reg = (key, name, value) => {
  const r = spawnSync(registry_bin, ["set", key, name, value], { env });
  expect(r.status === 0, `vg-registry set ${key} ${name}: ${r.stderr}`);
};
reg("SOFTWARE\\Classes\\Norvane_QMV.PathsCtrl", "Library", path.join(libdir, "libFendral.so"));
reg("SOFTWARE\\Classes\\Norvane_QMV.PathsCtrl", "Factory", "VG_CreatePathsCtrl");
reg("SOFTWARE\\Classes\\VGRD_QMV_RS409.clsResources", "Library", resources_lib);
reg("SOFTWARE\\Classes\\VGRD_QMV_RS409.clsResources", "Factory", "VG_CreateResourceServer");
reg("SOFTWARE\\Classes\\VGRD_QMV_RS409.clsResources", "Data", table);

const { child: host, url } = await serve(
  console_bin,
  ["--sysroot", sysroot, "--root", root, "--control", "Norvane_QMV.PathsCtrl", "--web", "127.0.0.1:0"],
  env
);

let browser;
try {
  browser = await launchChromium(path.join(work, "profile"));
  const page = await openPage(browser, url, 1100, 760);

  // The add-new line's Path cell, clicked at its right end (its left holds the folder button).
  const cell = 'table[data-grid="GridEX1"] td[data-row="-1"][data-col="2"]';
  await page.waitForSelector(cell);
  const headers = await page.$$eval('table[data-grid="GridEX1"] th', (ths) => ths.map((th) => th.textContent.trim()));
  expect(headers.length > 0 && headers.every((h) => h !== ""), "every column has a header: " + JSON.stringify(headers));
  expect(await page.$eval("#detail", (d) => d.hidden && d.offsetHeight === 0), "the control needs no detail pane: none is shown");
  // Each tool shows a picture of its own.
  await page.waitForSelector("[data-tool] img");
  const pictures = await page.$$eval("[data-tool] img", async (imgs) =>
    Promise.all(imgs.map(async (i) => (await fetch(i.src)).text())));
  expect(pictures.length === 3 && new Set(pictures).size === 3, "every tool has its own picture: " + pictures.length);
  const hint = 'table[data-grid="GridEX1"] td[data-row="-1"][data-col="2"] [data-hint="Text1"]';
  const box = await (await page.$(cell)).boundingBox();
  await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
  await page.waitForSelector('tr.current[data-row="-1"] td.cell-current[data-col="2"]');
  await page.focus('table[data-grid="GridEX1"]');
  await page.keyboard.press("F2");
  await page.waitForSelector(cell + " input");
  await page.keyboard.type(watched);
  await page.keyboard.press("Enter");

  // The row is stored and shown as the grid's first entry (the cell's text, before its button).
  await page.waitForFunction(
    (text) => document.querySelector('table[data-grid="GridEX1"] td[data-row="1"][data-col="2"]')?.firstChild?.nodeValue === text,
    {},
    watched
  );
  // Once an entry is current the add-new line shows its hint; on the add-new line it gives way.
  const entry = await (await page.$('table[data-grid="GridEX1"] td[data-row="1"][data-col="2"]')).boundingBox();
  await page.mouse.click(entry.x + 4, entry.y + entry.height / 2);
  await page.waitForSelector('tr.current[data-row="1"]');
  await page.waitForSelector(hint);
  expect((await page.$eval(hint, (h) => h.textContent)) === "Click here to add an item.", "the hint's text");
  await page.screenshot({ path: screenshot.replace(/\.png$/, "") + "-hint.png" });
  const again = await (await page.$(cell)).boundingBox();
  await page.mouse.click(again.x + again.width - 4, again.y + again.height / 2);
  await page.waitForSelector('tr.current[data-row="-1"]');
  await page.waitForFunction((hint) => !document.querySelector(hint), {}, hint);
  const written = fs.readFileSync(policy, "utf8");
  expect(
    written === `[Dirs]\r\n[Dirs-Disabled]\r\n${watched}=00000\r\n[Files]\r\n[Files-Disabled]\r\n`,
    "qmv.ini holds the typed folder: " + JSON.stringify(written)
  );
  expect((await page.$$("[data-dialog]")).length === 0, "no message box is open");
  await page.screenshot({ path: screenshot });

  // SIGTERM while the page waits for a newer state: that wait is answered with the last state,
  // which says the window has ended (by its title), before any request of the page fails, and
  // the console ends.
  const waiting = new Set();
  let ended = false;
  let failedFirst = false;
  page.on("request", (r) => r.url().includes("/state") && waiting.add(r));
  page.on("requestfinished", (r) => waiting.delete(r));
  page.on("requestfailed", (r) => {
    waiting.delete(r);
    failedFirst = failedFirst || !ended;
  });
  for (let i = 0; i < 600 && waiting.size === 0; ++i) await new Promise((r) => setTimeout(r, 100));
  expect(waiting.size > 0, "the page waits for a newer state");
  const title = await page.$eval("#title", (t) => t.textContent);
  const exited = new Promise((resolve) => host.once("exit", (code) => resolve(code)));
  host.kill("SIGTERM");
  await page.waitForSelector('[data-dialog="ended"]');
  ended = true;
  const said = await page.$eval('[data-dialog="ended"] p', (p) => p.textContent);
  expect(title === "Veyrguard File Monitor" && said.startsWith(title + " has ended"), "the ended page names the window: " + said);
  expect(!failedFirst, "the page learnt of the end from the console, not from its requests failing");
  expect((await exited) === 0, "SIGTERM ends the console with 0");
  console.log("file-monitor browser test passed; screenshot " + screenshot);
} finally {
  if (browser) await browser.close();
  await stop(host);
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
