// The whole demo system as a person uses it, in the system's headless Chromium: the root laid
// and the system started by the demo's own scripts; in the site policy manager's page a keyword
// is added to the demo site and applied; the running filter blocks it with a reference id that
// the event bus's recorder logged; disarming from the tool bar lets it pass, arming blocks it
// again. Arguments: the build folder, the demo folder, the screenshot path.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

// The page tests' shared ground, beside puppeteer-core in the console's browser-test folder.
const { expect, launchChromium, clickDrawn, openPage } = await import(
  pathToFileURL(path.join(process.env.VG_BROWSER_DIR, "page_host.mjs")).href
);
const [build, demo, screenshot] = process.argv.slice(2);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function free_port() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
function get(port, target) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: "127.0.0.1", port, path: target }, (res) => {
        let body = "";
        res.on("data", (c) => (body += c));
        res.on("end", () => resolve({ status: res.statusCode, body }));
      })
      .on("error", reject);
  });
}
// The status of `target` once it is `want`, or the last one after a bounded wait.
async function status_becomes(port, target, want) {
  let answer;
  for (let i = 0; i < 100; ++i) {
    answer = await get(port, target);
    if (answer.status === want) break;
    await sleep(100);
  }
  return answer;
}
function script(name, ...args) {
  // The services outlive the script: no pipes, so nothing waits for them to close.
  const r = spawnSync(path.join(demo, name), args, { stdio: "inherit" });
  expect(r.status === 0, `${name} ended with ${r.status}`);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "vg-whole-system-"));
const root = path.join(work, "sys");
const port = await free_port();
const second_port = await free_port();
let browser;
try {
  script("lay-root.sh", build, root, String(port), String(second_port));
  script("start-system.sh", build, root, String(port));
  const urls = Object.fromEntries(
    fs.readFileSync(path.join(root, "demo", "urls"), "utf8").trim().split("\n").map((line) => line.split(" "))
  );
  expect(urls.sites && urls.filemonitor && urls.scanner, "three console pages: " + JSON.stringify(urls));

  browser = await launchChromium(path.join(work, "profile"));
  const page = await openPage(browser, urls.sites, 1200, 800);
  const click = (selector) => clickDrawn(page, selector);
  // Answers every box the command opens (Yes to a question, OK to a notice) until none is left.
  const answer_boxes = async () => {
    for (let i = 0; i < 5; ++i) {
      const box = await page.waitForSelector('[data-dialog="message"]', { timeout: 15000 }).catch(() => null);
      if (!box) return;
      const yes = await page.$('[data-dialog="message"] [data-answer="yes"]');
      await (yes || (await page.$('[data-dialog="message"] [data-answer="ok"]'))).click();
      await page.waitForFunction(() => !document.querySelector('[data-dialog="message"]'));
    }
  };
  const apply = '[data-tool="ID_VGRD_ApplyChanges"]';

  // The computer node (the machine's own name) opens on the demo site.
  await click("[data-twisty]");
  await click('[data-key="Web1"]');
  await page.waitForSelector('[data-key="Web1"].selected');
  await page.waitForSelector('[data-tab="Keywords"]:not([disabled])');
  await click('[data-tab="Keywords"]');
  await page.waitForSelector('[data-tab="Keywords"].selected');

  // Add, type, Enter, Apply.
  await click('[data-tool="ID_VGRD_AddNewItem"]');
  await page.waitForSelector("tr.addnew.current");
  const cell = 'tr.addnew td[data-col="3"]';
  await clickDrawn(page, cell, { count: 2 });
  await page.waitForSelector(cell + " input");
  await page.type(cell + " input", "EVILWORD");
  await page.keyboard.press("Enter");
  await page.waitForSelector(apply + ":not([disabled])");
  await click(apply);
  await page.waitForSelector(apply + "[disabled]");

  // The running filter blocks the word, and the recorder holds the event with its reference id.
  const blocked = await status_becomes(port, "/?q=EVILWORD", 406);
  expect(blocked.status === 406, "the applied keyword is blocked: " + blocked.status);
  const reference = (blocked.body.match(/\d{14}/) || [])[0];
  expect(reference, "the alert page carries a reference id");
  let recorded = false;
  for (let i = 0; i < 100 && !recorded; ++i) {
    const log = fs.existsSync(path.join(root, "eventbus", "recorder.log"))
      ? fs.readFileSync(path.join(root, "eventbus", "recorder.log"), "utf8") : "";
    recorded = log.split("\n").some((line) => line && JSON.parse(line).referenceId === reference);
    if (!recorded) await sleep(100);
  }
  expect(recorded, "the recorder logged the event with reference id " + reference);
  expect((await get(port, "/?q=fine")).status === 200, "a clean request passes");

  // Disarm from the tool bar: the request passes; arm again: blocked.
  await click('[data-tool="ID_VGRD_DisArm"]:not([disabled])');
  await answer_boxes();
  const passed = await status_becomes(port, "/?q=EVILWORD", 200);
  expect(passed.status === 200, "disarmed, the keyword passes: " + passed.status);
  await click('[data-tool="ID_VGRD_Arm"]:not([disabled])');
  await answer_boxes();
  const again = await status_becomes(port, "/?q=EVILWORD", 406);
  expect(again.status === 406, "armed again, the keyword is blocked: " + again.status);
  await page.screenshot({ path: screenshot });
} finally {
  if (browser) await browser.close();
  spawnSync(path.join(demo, "stop-system.sh"), [build, root], { stdio: "inherit" });
  fs.rmSync(work, { recursive: true, force: true });
}
