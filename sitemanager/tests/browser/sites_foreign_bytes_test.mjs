// The site policy manager's page in the system's headless Chromium over a root whose files hold
// bytes that are not UTF-8: a global keyword "CAF\xC9X", site 2 named "Shop\xC9" in the metabase
// and Web1's folder "caf\xC9". The page draws each as windows-1252 ("CAFÉX") with the mark whose
// tip names the byte; a keyword added and applied from the page leaves that keyword's bytes in
// web0.ini; the folder is selected by a click on its node; and the keyword typed over is stored
// as typed, in UTF-8, with a line saying its bytes changed encoding.
// Arguments: vg-console, the system root, the install root.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const { expect, serve, launchChromium, stop, clickDrawn, openPage, nodeSelector } = await import(
  pathToFileURL(path.join(process.env.VG_BROWSER_DIR, "page_host.mjs")).href
);

const [console_bin, sysroot, install] = process.argv.slice(2);
const { child: host, url } = await serve(
  console_bin,
  ["--sysroot", sysroot, "--root", install, "--docpath", "docs", "--quiet", "--control", "VGRD_Sites.ManageSites", "--web", "127.0.0.1:0"],
  { ...process.env, VEYRGUARD_SYSROOT: sysroot }
);

const applyTool = '[data-tool="ID_VGRD_ApplyChanges"]';
// The policy file as bytes, one character a byte.
const policy = (file) => fs.readFileSync(path.join(install, "Policies", file), "latin1");
// The drawn element whose own text reads `text`: its mark and tip.
const drawn = (page, selector, text) =>
  page.waitForFunction((selector, text) => {
    const e = [...document.querySelectorAll(selector)].find((e) => e.firstChild?.textContent === text);
    return e && { marked: e.classList.contains("not-utf8"), tip: e.title };
  }, {}, selector, text).then((h) => h.jsonValue());

let browser;
try {
  browser = await launchChromium(path.join(sysroot, "profile"));
  const page = await openPage(browser, url, 1200, 900);
  await page.waitForSelector('.node.selected[data-key="allwebs"]');
  await clickDrawn(page, '[data-tab="Keywords"]');
  await page.waitForSelector('[data-tab="Keywords"].selected');

  const keyword = await drawn(page, "table.grid td", "CAF\u00c9X");
  expect(keyword.marked && /C9/.test(keyword.tip), "the keyword is drawn marked, its tip naming C9: " + JSON.stringify(keyword));
  const site = await drawn(page, "#outline .node", "Shop\u00c9 (2)");
  expect(site.marked && /C9/.test(site.tip), "site 2's name is drawn marked: " + JSON.stringify(site));
  const plain = await drawn(page, "table.grid td", "../");
  expect(!plain.marked && plain.tip === "", "a UTF-8 keyword is drawn unmarked");

  // Another keyword added and applied from the page: the one in the other code page stays as it was.
  await clickDrawn(page, '[data-tool="ID_VGRD_AddNewItem"]');
  await page.waitForFunction(() => document.activeElement?.matches('tr.addnew td[data-col="3"] input'));
  await page.keyboard.type("PAGEWORD");
  await page.keyboard.press("Enter");
  await clickDrawn(page, applyTool + ":not([disabled])");
  await page.waitForSelector(applyTool + "[disabled]");
  const applied = policy("web0.ini");
  expect(applied.includes(",PAGEWORD") && applied.includes("40=1,3,CAF\u00c9X\r\n"),
    "web0.ini holds the new keyword and the old one's byte C9:\n" + applied);

  // The folder named in that code page is selected by a click on its node.
  const folder = nodeSelector("Web1\x7fcaf\u00c9");
  if (!(await page.$(folder))) await clickDrawn(page, '[data-twisty="Web1"]');
  await clickDrawn(page, folder);
  await page.waitForSelector(folder + ".selected");
  const node = await drawn(page, "#outline .node", "caf\u00c9");
  expect(node.marked, "the folder's node is drawn marked");

  // Typed over, the keyword is stored as typed (UTF-8) and the page says its bytes changed.
  await clickDrawn(page, '[data-key="allwebs"]');
  await page.waitForSelector('[data-key="allwebs"].selected');
  await page.waitForSelector('[data-tab="Keywords"].selected');
  const cell = await page.waitForFunction(() => {
    const td = [...document.querySelectorAll("table.grid td")].find((e) => e.firstChild?.textContent === "CAF\u00c9X");
    return td && `table.grid td[data-row="${td.dataset.row}"][data-col="${td.dataset.col}"]`;
  }).then((h) => h.jsonValue());
  await clickDrawn(page, cell);
  await page.waitForSelector(cell + ".cell-current");
  await page.keyboard.type("CAF\u00c9Y");
  await page.keyboard.press("Enter");
  const note = await page.waitForFunction(() => document.querySelector("#errors .note")?.textContent).then((h) => h.jsonValue());
  expect(/not UTF-8 \(C9\)/.test(note) && /UTF-8/.test(note), "the page says the value's bytes changed encoding: " + note);
  await clickDrawn(page, applyTool + ":not([disabled])");
  await page.waitForSelector(applyTool + "[disabled]");
  const retyped = fs.readFileSync(path.join(install, "Policies", "web0.ini"));
  expect(retyped.includes(Buffer.from("1,3,CAF\u00c9Y\r\n", "utf8")) && !retyped.includes(Buffer.from("CAF\xc9X", "latin1")),
    "the keyword typed over is stored in UTF-8:\n" + retyped.toString("latin1"));
  console.log("site policy manager foreign bytes test passed");
} finally {
  if (browser) await browser.close();
  await stop(host);
}
