// The site policy manager on vg-console's web page in the system's headless Chromium:
// Web1's Keywords show their inherited rows in the "Inherited" style; a keyword added
// with the tool and typed at once (no click), ended with Enter, then applied, lands in
// web1-0.ini and leaves Apply disabled; the outline draws the computer and the secured site
// with their pictures; a plain right click on the site offers to stop or start securing it,
// round after round, and each choice changes its picture and option.ini; a Ctrl + right
// click on the site asks the RFC question; on All
// Web Sites the Folders tab left shown has no Add or Delete.
// Arguments: vg-console, the system root, the install root.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

// The page tests' shared ground, beside puppeteer-core in the console's browser-test folder.
const { expect, serve, launchChromium, stop, clickDrawn, openPage, rightClick, answerMessage } = await import(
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
  // The selected node is in view from the start: the computer node opens by itself.
  await page.waitForSelector('.node.selected[data-key="allwebs"]');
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

  // Add puts the keyboard in the new row's key cell: the word is typed without a click.
  await clickDrawn(page, '[data-tool="ID_VGRD_AddNewItem"]');
  await page.waitForSelector('tr.addnew.current');
  await page.waitForFunction(() => document.activeElement?.matches('tr.addnew td[data-col="3"] input'));
  await page.keyboard.type("BROWSERWORD");
  await page.keyboard.press("Enter");
  await page.waitForSelector(applyTool + ":not([disabled])");
  await clickDrawn(page, applyTool);
  await page.waitForSelector(applyTool + "[disabled]");
  const file = fs.readFileSync(path.join(install, "Policies", "web1-0.ini"), "latin1");
  expect(file.includes("BROWSERWORD"), "web1-0.ini holds the keyword:\n" + file);

  // The outline's pictures: the computer and the secured Web1.
  const picture = (key) =>
    page.$eval(`[data-key="${key}"]`, (node) => ({ name: node.previousElementSibling?.dataset.picture, svg: node.previousElementSibling?.innerHTML }));
  const secured = await picture("Web1");
  expect(secured.name === "secured site", "Web1 shows the secured site's picture: " + secured.name);
  expect((await picture("DetectedComputerName")).name === "computer", "the computer node shows its picture");

  // A plain right click on the site offers the one switch its state allows, and choosing it
  // changes the site's picture; round after round, as a person would toggle it.
  for (let round = 1; round <= 2; ++round)
    for (const [caption, after] of [["Stop securing this site", "unsecured site"], ["Secure this site", "secured site"]]) {
      await rightClick(page, '[data-key="Web1"]');
      await page.waitForSelector('[data-dialog="menu"] [data-menu]');
      const offered = await page.$$eval('[data-dialog="menu"] [data-menu]', (items) => items.map((i) => i.textContent));
      expect(offered.length === 1 && offered[0] === caption, `round ${round}: the menu offers "${caption}": ${offered}`);
      await clickDrawn(page, `[data-dialog="menu"] [data-menu="${caption}"]`);
      // The new picture is never drawn beside the menu that was closed to choose it.
      const menuLeft = await page.waitForFunction(
        (name) => document.querySelector('[data-key="Web1"]')?.previousElementSibling?.dataset.picture === name &&
          { menu: !!document.querySelector('[data-dialog="menu"]') }, {}, after);
      expect(!(await menuLeft.jsonValue()).menu, `round ${round}: the menu is gone once Web1 shows the ${after}'s picture`);
      const options = fs.readFileSync(path.join(install, "Policies", "option.ini"), "latin1");
      expect(/\[unsecured webs\][^[]*^1=1/m.test(options) === (after === "unsecured site"), `round ${round}: option.ini follows "${caption}":\n` + options);
    }

  // Ctrl + right click on the site asks whether to stop its RFC checking; No leaves it.
  await rightClick(page, '[data-key="Web1"]', { ctrl: true });
  await page.waitForSelector('[data-dialog="message"] [data-answer="no"]');
  const question = await page.$eval('[data-dialog="message"] p', (p) => p.textContent);
  expect(/RFC/i.test(question), "the Ctrl + right click asks the RFC question: " + question);
  await answerMessage(page, "no");

  // All Web Sites cannot show Web1's Folders tab: Add and Delete are off while it stays shown.
  await clickDrawn(page, '[data-tab="Folders"]');
  await page.waitForSelector('[data-tab="Folders"].selected');
  await clickDrawn(page, '[data-key="allwebs"]');
  await page.waitForSelector('[data-key="allwebs"].selected');
  await page.waitForSelector('[data-tab="Folders"].selected[disabled]');
  await page.waitForSelector('[data-tool="ID_VGRD_AddNewItem"][disabled]');
  await page.waitForSelector('[data-tool="ID_VGRD_DeleteItem"][disabled]');
  console.log("site policy manager browser test passed");
} catch (e) {
  // What the console showed when the test failed: its dialogs, errors and last log lines.
  const state = await fetch(url.replace("/?", "/state?")).then((r) => r.json()).catch(() => ({}));
  console.error("console state at the failure: " + JSON.stringify({ dialogs: state.dialogs, errors: state.errors, log: state.log }));
  throw e;
} finally {
  if (browser) await browser.close();
  await stop(host);
}
