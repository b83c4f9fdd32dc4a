// The site policy manager's page at 1280 x 900 in the system's headless Chromium: Web1's
// High-bit bytes grid, whose rows hold lists of some 150 byte values, stays inside the page
// with every column header in view, its lists wrap only after a comma, and each tool shows a
// picture of its own.
// Arguments: vg-console, the system root, the install root, the screenshot path.
import path from "node:path";
import { pathToFileURL } from "node:url";

// The page tests' shared ground, beside puppeteer-core in the console's browser-test folder.
const { expect, serve, launchChromium, stop, clickDrawn, openPage } = await import(
  pathToFileURL(path.join(process.env.VG_BROWSER_DIR, "page_host.mjs")).href
);

const [console_bin, sysroot, install, screenshot] = process.argv.slice(2);
const { child: host, url } = await serve(
  console_bin,
  ["--sysroot", sysroot, "--root", install, "--docpath", "docs", "--quiet", "--control", "VGRD_Sites.ManageSites", "--web", "127.0.0.1:0"],
  { ...process.env, VEYRGUARD_SYSROOT: sysroot }
);

let browser;
try {
  browser = await launchChromium(path.join(sysroot, "profile"));
  const page = await openPage(browser, url, 1280, 900);
  await page.waitForSelector('[data-key="Web1"]');
  await clickDrawn(page, '[data-key="Web1"]');
  await page.waitForSelector('[data-key="Web1"].selected');
  const tab = '[data-tab="High-bit bytes"]';
  await page.waitForSelector(tab + ":not([disabled])");
  await clickDrawn(page, tab);
  await page.waitForSelector(tab + ".selected");
  // The rows as the console holds them, once drawn.
  const longest = await page.waitForFunction(() => {
    const cells = [...document.querySelectorAll('table.grid tr[data-row] td')].map((td) => td.textContent);
    const most = Math.max(0, ...cells.map((t) => t.split(",").length));
    return most >= 100 && most;
  });
  expect((await longest.jsonValue()) >= 100, "a row lists the high-bit byte values");
  const fit = await page.evaluate(() => {
    const grid = document.querySelector("table.grid").getBoundingClientRect();
    const heads = [...document.querySelectorAll("table.grid th")].map((th) => {
      const r = th.getBoundingClientRect();
      const text = document.createRange();
      text.selectNodeContents(th);
      const t = text.getBoundingClientRect();
      return { head: th.textContent, shown: t.left >= 0 && t.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight };
    });
    return { right: grid.right, width: innerWidth, sideways: document.documentElement.scrollWidth > innerWidth, heads };
  });
  expect(fit.right <= fit.width && !fit.sideways, "the grid stays inside the page: " + JSON.stringify(fit));
  expect(fit.heads.length >= 3 && fit.heads.every((h) => h.shown), "every column header is in view: " + JSON.stringify(fit.heads));

  // A list wraps between its numbers: each number stands on one line, and the long lists take
  // several lines.
  const wrap = await page.evaluate(() =>
    [...document.querySelectorAll("table.grid td.numbers")].map((td) => {
      const lines = new Set();
      let split = 0;
      for (const node of td.childNodes) {
        if (node.nodeType !== 3 || node.textContent === ",") continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const rects = [...range.getClientRects()];
        if (rects.length > 1) split++;
        rects.forEach((r) => lines.add(Math.round(r.top)));
      }
      return { split, lines: lines.size };
    }));
  expect(wrap.length > 0 && wrap.every((w) => w.split === 0) && wrap.some((w) => w.lines > 1),
    "the lists wrap after a comma only: " + JSON.stringify(wrap));

  // Each tool that has a picture shows its own.
  const pictures = await page.$$eval("[data-tool] img", async (imgs) =>
    Promise.all(imgs.map(async (i) => ({ tool: i.closest("[data-tool]").dataset.tool, svg: await (await fetch(i.src)).text() }))));
  const mine = pictures.filter((p) => /ID_VGRD_(Arm|DisArm|ApplyChanges|AddNewItem|DeleteItem|ShortCut)$/.test(p.tool));
  expect(mine.length === 6 && new Set(mine.map((p) => p.svg)).size === 6,
    "the control's six tools show six pictures: " + JSON.stringify(mine.map((p) => p.tool)));
  await page.screenshot({ path: screenshot });
  console.log("site policy manager look test passed; screenshot " + screenshot);
} finally {
  if (browser) await browser.close();
  await stop(host);
}
