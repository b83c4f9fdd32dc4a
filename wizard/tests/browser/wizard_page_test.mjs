// Drives vg-wizard's window in the system's headless Chromium: three HTML pages (one with its
// own style sheet and picture) walked to Finish, the tab reloaded on the way, then a bitmap page
// whose tab is closed.
// Arguments: vg-wizard, the folder that holds puppeteer-core (the console's browser-test
// folder), the folder for screenshots.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [wizard_bin, modules_dir, shots] = process.argv.slice(2);
const browser_bin = process.env.CHROMIUM || "/usr/bin/chromium";
const require = createRequire(path.join(modules_dir, "package.json"));
const puppeteer = (await import(pathToFileURL(require.resolve("puppeteer-core")).href)).default;

function expect(condition, message) {
  if (!condition) {
    console.error("FAIL: " + message);
    process.exitCode = 1;
    throw new Error(message);
  }
}

// A 24-bit Windows bitmap, rows padded to four bytes.
function bitmap(width, height) {
  const row = Math.ceil((width * 3) / 4) * 4;
  const b = Buffer.alloc(54 + row * height, 0x60);
  b.write("BM", 0);
  b.writeUInt32LE(b.length, 2);
  b.writeUInt32LE(0, 6);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(width, 18);
  b.writeInt32LE(height, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  b.writeUInt32LE(0, 30);
  b.writeUInt32LE(row * height, 34);
  b.fill(0, 38, 54);
  return b;
}

// Starts vg-wizard on a folder; its URL and its end.
async function start(root, words) {
  const child = spawn(wizard_bin, ["--root", root, ...words], { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (c) => {
      out += c;
      if (out.includes("\n")) resolve(out.split("\n")[0].trim());
    });
    child.on("exit", () => reject(new Error("vg-wizard ended before it served: " + out)));
  });
  return { child, url, exited };
}

// The page of an ended wizard says so, by its window's title (the program's name when it has
// none), and leaves nothing to press.
async function expectEnded(page, name) {
  await page.waitForSelector('[data-dialog="ended"]');
  const said = await page.$eval('[data-dialog="ended"] p', (p) => p.textContent);
  expect(said.startsWith(name + " has ended"), "the page says that the wizard has ended: " + said);
  expect((await page.$$("#dialogs button")).length === 0, "no button of the wizard is left");
  expect(await page.$eval("#close", (b) => b.disabled), "Close is off");
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "vg-wizard-browser-"));
const html = path.join(work, "tour");
fs.mkdirSync(html);
fs.writeFileSync(path.join(html, "wizard.ini"), "[Main]\nTitle=Tour\nNumPages=3\nDisplay=1\n");
for (const p of [1, 2, 3]) fs.writeFileSync(path.join(html, `step0${p}.html`), `<h1 id="text">Page ${p} of the tour</h1>`);
// Page 2 draws with its own style sheet and picture, named by relative links.
fs.mkdirSync(path.join(html, "look"));
fs.writeFileSync(path.join(html, "look", "tour.css"), "#text { color: rgb(1, 2, 3); }\n");
fs.writeFileSync(path.join(html, "look", "dot.bmp"), bitmap(11, 7));
fs.writeFileSync(path.join(html, "step02.html"),
                 '<link rel="stylesheet" href="look/tour.css"><h1 id="text">Page 2 of the tour</h1><img id="dot" src="look/dot.bmp">');
const pictures = path.join(work, "pictures");
fs.mkdirSync(pictures);
fs.writeFileSync(path.join(pictures, "wizard.ini"), "[Main]\nNumPages=1\nType=Bitmap\n");
fs.writeFileSync(path.join(pictures, "step01.bmp"), bitmap(37, 21));

let browser;
const runs = [];
try {
  browser = await puppeteer.launch({
    executablePath: browser_bin,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run", `--user-data-dir=${path.join(work, "profile")}`],
  });

  // HTML pages: page 1 in the frame with Back off; Next twice reads Finish; Finish ends.
  const tour = await start(work, ["tour"]);
  runs.push(tour);
  const page = await browser.newPage();
  page.setDefaultTimeout(60000);  // sanitizer builds beside other tests draw slowly
  await page.setViewport({ width: 900, height: 640 });
  await page.goto(tour.url);
  const pageText = async (n) => {
    const frame = await page.waitForFrame((f) => f.url().includes(`/page/step0${n}.html`));
    await frame.waitForSelector("#text");
    return frame.$eval("#text", (e) => e.textContent);
  };
  expect((await pageText(1)) === "Page 1 of the tour", "page 1 shows in the frame");
  await page.waitForSelector('[data-control="cmdBack"]');
  expect(await page.$eval('[data-control="cmdBack"]', (b) => b.disabled), "Back is off on page 1");
  expect((await page.$eval('[data-control="cmdNext"]', (b) => b.textContent)) === "Next >", "Next reads Next >");
  await page.screenshot({ path: path.join(shots, "wizard-page1.png") });
  await page.click('[data-control="cmdNext"]');
  expect((await pageText(2)) === "Page 2 of the tour", "page 2 shows after Next");
  const second_page = page.frames().find((f) => f.url().includes("/page/step02.html"));
  let drawn = {};
  for (let i = 0; i < 600 && !(drawn.width > 0 && drawn.color === "rgb(1, 2, 3)"); ++i) {
    drawn = await second_page.$eval("#text", (t) => {
      const dot = document.getElementById("dot");
      return { color: getComputedStyle(t).color, width: dot.complete ? dot.naturalWidth : 0 };
    });
    if (!(drawn.width > 0 && drawn.color === "rgb(1, 2, 3)")) await new Promise((r) => setTimeout(r, 100));
  }
  expect(drawn.color === "rgb(1, 2, 3)", "the page's own style sheet applies: " + drawn.color);
  expect(drawn.width === 11, "the page's own picture loads: " + drawn.width);
  await page.screenshot({ path: path.join(shots, "wizard-page2.png") });
  // The same relative link asked for without the token is refused.
  const css = new URL("look/tour.css", second_page.url());
  expect((await fetch(css)).status === 200, "the style sheet under the token's segment loads");
  expect((await fetch(new URL("/page/look/tour.css", css))).status === 403, "the style sheet without the token is refused");
  // A reload keeps the wizard on page 2, past the grace after which a wizard left without its
  // page ends as Cancel.
  await page.reload();
  expect((await pageText(2)) === "Page 2 of the tour", "page 2 shows again after the reload");
  await page.waitForSelector('[data-control="cmdBack"]:not([disabled])');
  await new Promise((r) => setTimeout(r, 2500));
  expect(tour.child.exitCode === null, "the wizard runs on after the reload");
  await page.click('[data-control="cmdNext"]');
  expect((await pageText(3)) === "Page 3 of the tour", "page 3 shows after Next");
  await page.waitForFunction(() => document.querySelector('[data-control="cmdNext"]')?.textContent === "Finish");
  expect(!(await page.$eval('[data-control="cmdBack"]', (b) => b.disabled)), "Back is on on page 3");
  await page.screenshot({ path: path.join(shots, "wizard-page3.png") });
  await page.click('[data-control="cmdNext"]');
  await expectEnded(page, "Tour");
  expect((await tour.exited) === 0, "Finish ends with 0");
  expect(/Display=0/.test(fs.readFileSync(path.join(html, "wizard.ini"), "utf8")), "Display is 0 after the run");
  await page.close();

  // A bitmap page: shown as the file's own picture; closing the tab cancels.
  const shown = await start(work, ["pictures"]);
  runs.push(shown);
  const second = await browser.newPage();
  second.setDefaultTimeout(60000);  // sanitizer builds beside other tests draw slowly
  await second.goto(shown.url);
  await second.waitForFunction(() => document.querySelector('img[data-picture="Picture2"]')?.complete);
  const width = await second.$eval('img[data-picture="Picture2"]', (i) => i.naturalWidth);
  expect(width === 37, "the picture is as wide as the bitmap: " + width);
  await second.screenshot({ path: path.join(shots, "wizard-bitmap.png") });
  await second.close({ runBeforeUnload: true });
  expect((await shown.exited) === 0, "closing the tab ends the wizard with 0");

  // Cancel ends the wizard, and its page says so.
  const cancelled = await start(work, ["pictures", "1"]);
  runs.push(cancelled);
  const third = await browser.newPage();
  third.setDefaultTimeout(60000);
  await third.goto(cancelled.url);
  await third.waitForSelector('[data-control="cmdCancel"]');
  await third.click('[data-control="cmdCancel"]');
  await expectEnded(third, "vg-wizard");
  await third.screenshot({ path: path.join(shots, "wizard-ended.png") });
  expect((await cancelled.exited) === 0, "Cancel ends the wizard with 0");
  await third.close();
  console.log("browser test passed; screenshots in " + shots);
} finally {
  if (browser) await browser.close();
  for (const r of runs) if (r.child.exitCode === null) r.child.kill("SIGTERM");
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
