// The scanner on vg-console's web page in the system's headless Chromium: a click on a web
// site whose statistics are on draws its eight chart panels, each with its caption, all within
// a 1280 x 900 window, and the tool bar names each tool on one line, a toggle's picture telling
// on from off; the notice of a site whose statistics are off stands above the charts and
// leaves no error behind. Arguments: vg-console,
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
    '<Key Name="2" KeyType="IIsWebServer" ServerComment="Shop"/>' +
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
  // The console page at 1280 x 900: every panel's caption and all eight charts fit in it.
  const page = await openPage(browser, url, 1280, 900);
  await page.waitForSelector('[data-key="1"]');

  // Each tool says what it does: a caption, and a tooltip beside it.
  const tools = await page.$$eval("[data-tool]", (bs) => bs.map((b) => ({ id: b.dataset.tool, text: b.textContent.trim(), tip: b.title })));
  for (const [id, caption] of [["ID_STAT_TOT", "All requests"], ["ID_STAT_VKW", "Keywords"], ["ID_STAT_HRS", "Hours"]]) {
    const tool = tools.find((t) => t.id === id);
    expect(tool && tool.text === caption && tool.tip && tool.tip !== id, `tool ${id}: ` + JSON.stringify(tool));
  }
  expect(tools.every((t) => !/^[A-Z]{3}$/.test(t.text)), "no bare abbreviation on the tool bar: " + tools.map((t) => t.text));

  await page.click('[data-key="1"]');
  await page.waitForFunction(() => document.querySelectorAll("[data-panel] [data-chart] svg polyline").length === 8);
  const vertices = await page.evaluate(() =>
    [...document.querySelectorAll("[data-chart] svg polyline")].map((p) => p.getAttribute("points").trim().split(/\s+/).length)
  );
  expect(vertices.every((n) => n === 91), "every panel charts 91 points: " + vertices);

  // Each panel shows its caption (the series' title, the unit and the time frame), whole and in
  // the window; each chart lies in the window, its top axis label inside the chart.
  const titles = ["All requests", "Missing files", "Forbidden folders", "High-bit data", "Disallowed methods",
    "Keywords", "Oversized buffers", "RFC violations"];
  const seen = await page.evaluate(() => {
    const inside = (r) => r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && r.width > 0 && r.height > 0;
    return [...document.querySelectorAll("[data-panel]")].map((panel) => {
      const caption = panel.querySelector(".caption");
      const svg = panel.querySelector("[data-chart] svg");
      const frame = panel.getBoundingClientRect();
      const labels = [...svg.querySelectorAll("text")].map((t) => t.getBoundingClientRect());
      return {
        caption: caption.textContent,
        captionShown: inside(caption.getBoundingClientRect()) && caption.scrollWidth <= caption.clientWidth + 1,
        chartShown: inside(svg.getBoundingClientRect()) && svg.getBoundingClientRect().bottom <= frame.bottom + 1,
        labelsInside: labels.every((r) => r.top >= frame.top && r.bottom <= frame.bottom + 1 && r.left >= frame.left - 1),
      };
    });
  });
  expect(seen.length === 8, "eight panels: " + JSON.stringify(seen));
  seen.forEach((panel, i) => {
    expect(panel.caption === titles[i] + " (requests / minutes)", `panel ${i} caption: ` + panel.caption);
    expect(panel.captionShown, `panel ${i} caption shows whole in 1280 x 900`);
    expect(panel.chartShown, `panel ${i} chart lies within 1280 x 900`);
    expect(panel.labelsInside, `panel ${i} axis labels lie inside their panel`);
  });

  // The tool bar keeps one line at 1280 pixels; a chosen time frame and one not chosen show
  // different pictures.
  const bar = await page.$$eval("[data-tool]", (bs) => bs.map((b) => ({ id: b.dataset.tool, top: b.offsetTop, img: b.querySelector("img")?.getAttribute("src") })));
  expect(new Set(bar.map((b) => b.top)).size === 1, "the tool bar is one line: " + JSON.stringify(bar));
  const frame = (id) => bar.find((b) => b.id === id).img;
  expect(frame("ID_STAT_MIN") && frame("ID_STAT_HRS") && frame("ID_STAT_MIN") !== frame("ID_STAT_HRS"),
    "the chosen time frame's picture differs from the others': " + JSON.stringify(bar));

  // The Shop's statistics are off: its notice is drawn above the chart captions, and once it is
  // answered the page shows no error.
  await page.click('[data-key="2"]');
  await page.waitForSelector("[data-dialog] h2");
  const onTop = await page.$eval("[data-dialog] h2", (h2) => {
    const r = h2.getBoundingClientRect();
    return h2.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  });
  expect(onTop, "the notice's title is not covered");
  await page.screenshot({ path: screenshot.replace(/\.png$/, "") + "-notice.png" });
  await page.click("[data-dialog] .buttons button");
  await page.waitForFunction(() => !document.querySelector("[data-dialog]"));
  await page.waitForFunction(() => document.body.dataset.revision !== undefined);
  const errors = await page.$$eval("#errors > *", (es) => es.map((e) => e.textContent));
  expect(errors.length === 0, "no error is left on the page: " + JSON.stringify(errors));
  await page.screenshot({ path: screenshot });
  console.log("scanner browser test passed; screenshot " + screenshot);
} finally {
  if (browser) await browser.close();
  await stop(host);
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
