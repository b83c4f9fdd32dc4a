// The site policy manager on vg-console's web page in the system's headless Chromium:
// Web1's Keywords show their inherited rows in the "Inherited" style; a keyword added
// with the tool, typed and ended with Enter, then applied, lands in web1-0.ini and leaves
// Apply disabled. Arguments: vg-console, the system root, the install root.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

// The page tests' shared ground, beside puppeteer-core in the console's browser-test folder.
const { expect, serve, launchChromium, stop, clickDrawn, openPage } = await import(
  pathToFileURL(path.join(process.env.VG_BROWSER_DIR, "page_host.mjs")).href
);

const [console_bin, sysroot, install] = process.argv.slice(2);
const env = { ...process.env, VEYRGUARD_SYSROOT: sysroot };
const { child: host, url } = await serve(
  console_bin,
  ["--sysroot", sysroot, "--root", install, "--docpath", "docs", "--quiet", "--control", "VGRD_Sites.ManageSites", "--web", "127.0.0.1:0"],
  env
);

const applyTool = '[data-tool="ID_VGRD_ApplyChanges"]';
let browser;
try {
  browser = await launchChromium(path.join(sysroot, "profile"));
  const page = await openPage(browser, url, 1200, 900);
  await page.waitForSelector('[data-twisty="DetectedComputerName"]');
  await clickDrawn(page, '[data-twisty="DetectedComputerName"]');
  await page.waitForSelector('[data-key="Web1"]');
  await clickDrawn(page, '[data-key="Web1"]');
  await page.waitForSelector('[data-key="Web1"].selected');
  await page.waitForSelector('[data-tab="Keywords"]:not([disabled])');
  await clickDrawn(page, '[data-tab="Keywords"]');
  await page.waitForSelector('[data-tab="Keywords"].selected');

  // Every inherited row draws its value cell in the Inherited colour.
  const styles = await page.evaluate(async () => {
    const token = new URLSearchParams(location.search).get("token") || "";
    const state = await (await fetch("/state?token=" + encodeURIComponent(token))).json();
    const grid = state.widgets.find((w) => w.type === "grid");
    const rows = grid.rows.filter((r) => r.row > 0);
    const drawn = [...document.querySelectorAll('tr:not(.addnew) td[data-col="3"]')].map((td) => td.style.color);
    return { marks: rows.map((r) => r.cells[0]), cellStyles: rows.map((r) => (r.cell_styles || {})["3"]), color: grid.styles.Inherited, drawn };
  });
  expect(styles.marks.length > 0, "Web1 shows keyword rows");
  expect(styles.marks.every((m) => m === "1"), "every row of Web1 is inherited: " + styles.marks);
  expect(styles.cellStyles.every((s) => s === "Inherited"), "inherited rows are drawn Inherited: " + styles.cellStyles);
  expect(styles.drawn.length === styles.marks.length && styles.drawn.every((c) => c !== "" && c === styles.drawn[0]),
    "the page colours every inherited value cell alike: " + styles.drawn);

  await clickDrawn(page, '[data-tool="ID_VGRD_AddNewItem"]');
  await page.waitForSelector('tr.addnew.current');
  const cell = 'tr.addnew td[data-col="3"]';
  await clickDrawn(page, cell, { count: 2 });
  await page.waitForSelector(cell + " input");
  await page.type(cell + " input", "BROWSERWORD");
  await page.keyboard.press("Enter");
  await page.waitForSelector(applyTool + ":not([disabled])");
  await clickDrawn(page, applyTool);
  await page.waitForSelector(applyTool + "[disabled]");
  const file = fs.readFileSync(path.join(install, "Policies", "web1-0.ini"), "latin1");
  expect(file.includes("BROWSERWORD"), "web1-0.ini holds the keyword:\n" + file);
  console.log("site policy manager browser test passed");
} finally {
  if (browser) await browser.close();
  await stop(host);
}
