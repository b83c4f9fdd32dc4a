// The whole demo system as a person meets it through `make run`, in the system's headless
// Chromium: demo/run-demo.sh itself lays the root and starts the system. Every tab of each
// console page shows its caption; a page closed with Close comes back at a new address, which
// replaces the old one in the demo's urls file; every section of the demo site shows rows and its help page in
// the detail pane; in the site policy manager's page a keyword is added to the demo site and
// applied (typed straight after Add, without a click); the running filter blocks it with a
// reference id that the event bus's recorder logged; a word typed after Add and left by a click
// on the Buffers tab is blocked too, and the box drawn on the URL-length row switches that limit; Ctrl + right clicks on the demo site and
// on its docs folder turn its RFC checking and the folder's file-existence check off and on
// again, and the filter's answers follow after Apply, and the README's hand-edit of RFC checking
// holds after that (the site inherits it then); disarming from the tool bar lets it pass while the demo keeps running, arming blocks
// it again; SIGHUP (a closed terminal) stops every process the demo started, by pid.
// Arguments: the build folder, the demo folder, the screenshot path.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

// The page tests' shared ground, beside puppeteer-core in the console's browser-test folder.
const { expect, launchChromium, clickDrawn, openPage, rightClick, answerMessage, nodeSelector } = await import(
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
  for (let i = 0; i < 300; ++i) {
    answer = await get(port, target).catch((e) => ({ status: String(e.code), body: "" }));
    if (answer.status === want) break;
    await sleep(100);
  }
  return answer;
}
const alive = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\S+ \(.*\) [ZX] /.test(stat);
  } catch {
    return false;
  }
};
// Every process the demo on `root` started: its consoles, statistics writer and waiter (demo/pids)
// and its services' shims and programs (the service control manager's state files).
function demo_pids(root) {
  const pids = new Set();
  const list = path.join(root, "demo", "pids");
  if (fs.existsSync(list))
    for (const line of fs.readFileSync(list, "utf8").split("\n")) if (line.trim()) pids.add(Number(line.split(" ")[0]));
  const scm = path.join(root, "scm");
  for (const name of fs.existsSync(scm) ? fs.readdirSync(scm) : []) {
    if (!name.endsWith(".state")) continue;
    const fields = Object.fromEntries(
      fs.readFileSync(path.join(scm, name), "utf8").trim().split("\n").map((l) => l.split("="))
    );
    if (fields.state !== "1") for (const key of ["shim_pid", "program_pid"]) if (Number(fields[key]) > 0) pids.add(Number(fields[key]));
  }
  return [...pids].filter(alive);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "vg-whole-system-"));
const root = path.join(work, "sys");
const port = await free_port();
const second_port = await free_port();
let browser;
let demoRun;
let output = "";
try {
  // make run's own script, on a root and ports of this test.
  demoRun = spawn(path.join(demo, "run-demo.sh"), [build], {
    env: { ...process.env, VG_DEMO_ROOT: root, VG_DEMO_PORT: String(port), VG_DEMO_SECOND_PORT: String(second_port) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const ended = new Promise((resolve) => demoRun.on("exit", (code, signal) => resolve({ code, signal })));
  demoRun.stdout.on("data", (c) => (output += c));
  demoRun.stderr.on("data", (c) => (output += c));
  for (let i = 0; i < 2400 && !/^demo: running/m.test(output) && demoRun.exitCode === null; ++i) await sleep(100);
  expect(/^demo: running/m.test(output), "run-demo.sh came up:\n" + output);
  const listed = () => Object.fromEntries(
    fs.readFileSync(path.join(root, "demo", "urls"), "utf8").trim().split("\n").filter(Boolean).map((line) => line.split(" "))
  );
  const urls = listed();
  expect(urls.sites && urls.filemonitor && urls.scanner, "three console pages: " + JSON.stringify(urls));
  for (const address of Object.values(urls)) expect(output.includes(address), "the try-list names " + address);

  browser = await launchChromium(path.join(work, "profile"));
  // Every tab of a page shows its whole caption.
  const captions_show = async (page, name) => {
    await page.waitForSelector("[data-tabs] button");
    const tabs = await page.$$eval("[data-tabs] button", (buttons) =>
      buttons.map((b) => ({ text: b.textContent.trim(), width: b.offsetWidth, clipped: b.scrollWidth > b.clientWidth }))
    );
    expect(tabs.length > 0, `the ${name} page shows tabs`);
    for (const tab of tabs)
      expect(tab.text && tab.width > 0 && !tab.clipped, `a ${name} tab caption shows: ` + JSON.stringify(tabs));
    return tabs.map((t) => t.text);
  };
  // The file-monitor manager: Arm starts NORVANEFMON, which reports a file added to the demo site.
  const fmonPage = await openPage(browser, urls.filemonitor, 1280, 900);
  await captions_show(fmonPage, "file-monitor manager");
  await clickDrawn(fmonPage, '[data-tool="ID_QMV_Arm"]:not([disabled])');
  for (let i = 0; i < 5; ++i) {
    const box = await fmonPage.waitForSelector("[data-dialog] [data-answer]", { timeout: 5000 }).catch(() => null);
    if (!box) break;
    await box.click();
    await fmonPage.waitForFunction(() => !document.querySelector("[data-dialog] [data-answer]"), { timeout: 15000 }).catch(() => null);
  }
  const report = path.join(root, "logs", "fmon-report.log");
  const reported = async (text) => {
    for (let i = 0; i < 600; ++i) {
      if (fs.existsSync(report) && fs.readFileSync(report, "utf8").includes(text)) return true;
      await sleep(100);
    }
    return false;
  };
  expect(await reported("watching " + path.join(root, "site")), "the armed file monitor watches the demo site");
  fs.writeFileSync(path.join(root, "site", "new.htm"), "<p>new</p>\n");
  expect(await reported("new.htm"), "the file monitor reported the new file");

  // The activity scanner: the demo site's eight charts.
  const scannerPage = await openPage(browser, urls.scanner, 1280, 900);
  await scannerPage.waitForSelector("[data-twisty]");
  if (!(await scannerPage.$('[data-key="1"]'))) await clickDrawn(scannerPage, "[data-twisty]");
  await clickDrawn(scannerPage, '[data-key="1"]');
  await scannerPage.waitForFunction(() => document.querySelectorAll("[data-chart] svg").length === 8);

  // Close ends the scanner's console; the demo starts it anew at a new address, which takes the
  // old one's place in the urls file (every address listed answers) and is printed.
  await clickDrawn(scannerPage, "#close");
  await scannerPage.waitForSelector('[data-dialog="ended"]');
  let relisted = {};
  for (let i = 0; i < 1200 && !(relisted.scanner && relisted.scanner !== urls.scanner); ++i) {
    await sleep(100);
    relisted = listed();
  }
  expect(relisted.scanner && relisted.scanner !== urls.scanner, "the scanner's page is listed anew: " + JSON.stringify(relisted));
  expect(!Object.values(relisted).includes(urls.scanner), "the closed page's address is no longer listed");
  for (const [name, address] of Object.entries(relisted)) {
    const { port: at, pathname, search } = new URL(address);
    const answer = await get(Number(at), pathname + search).catch((e) => ({ status: String(e.code) }));
    expect(answer.status === 200, `the listed ${name} page answers: ${answer.status}`);
  }
  for (let i = 0; i < 100 && !output.includes("scanner page: " + relisted.scanner); ++i) await sleep(100);
  expect(output.includes("scanner page: " + relisted.scanner), "the demo printed the new address:\n" + output);
  expect(demoRun.exitCode === null, "the demo runs on after a page's Close");
  await scannerPage.close();
  const reopened = await openPage(browser, relisted.scanner, 1280, 900);
  await reopened.waitForSelector("[data-twisty]");
  if (!(await reopened.$('[data-key="1"]'))) await clickDrawn(reopened, "[data-twisty]");
  await clickDrawn(reopened, '[data-key="1"]');
  await reopened.waitForFunction(() => document.querySelectorAll("[data-chart] svg").length === 8);

  const page = await openPage(browser, urls.sites, 1280, 900);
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

  // Start-up is over: the status line says nothing more, and the debug log is folded away.
  await page.waitForFunction(() => document.getElementById("status").textContent === "");
  expect(await page.$eval("#trace", (d) => !d.open), "the debug log starts folded");

  // The page opens with the selected node (All Web Sites) in view, the demo site beside it.
  await page.waitForSelector('.node.selected[data-key="allwebs"]');
  await click('[data-key="Web1"]');
  await page.waitForSelector('[data-key="Web1"].selected');
  const captions = await captions_show(page, "site policy manager");
  expect(captions.length === 9, "nine section tabs: " + captions.join(", "));
  // Every section of the demo site has rows, and its help page in the detail pane.
  const detailText = async () => {
    const frame = (await (await page.$("#detail")).contentFrame());
    return frame ? frame.evaluate(() => document.body ? document.body.innerText : "") : "";
  };
  for (const caption of captions) {
    const tab = `[data-tab="${caption}"]`;
    await page.waitForSelector(tab + ":not([disabled])");
    await click(tab);
    await page.waitForSelector(tab + ".selected");
    await page.waitForSelector('table.grid tr[data-row="1"]').catch(() => null);
    const rows = await page.$$eval("table.grid tr[data-row]", (trs) => trs.filter((tr) => Number(tr.dataset.row) >= 1).length);
    expect(rows > 0, `the ${caption} tab of the demo site shows rows`);
    let help = "";
    for (let i = 0; i < 100 && !help.toLowerCase().includes(caption.toLowerCase()); ++i) {
      await sleep(100);
      help = await detailText().catch(() => "");
    }
    expect(help.toLowerCase().includes(caption.toLowerCase()), `the ${caption} tab's help page shows in the detail pane: ` + help);
  }

  // The Errors help names only what its grid shows: captions and rows.
  await click('[data-tab="Errors"]');
  await page.waitForSelector('[data-tab="Errors"].selected');
  let named = [];
  for (let i = 0; i < 100 && named.length === 0; ++i) {
    const frame = await (await page.$("#detail")).contentFrame();
    named = frame ? await frame.evaluate(() => (/Errors/.test(document.body?.innerText || "") ? [...document.querySelectorAll("b")].map((b) => b.textContent) : [])) : [];
    if (named.length === 0) await sleep(100);
  }
  const shown = await page.$$eval("table.grid th, table.grid td", (cells) => cells.map((c) => c.textContent.trim()));
  expect(named.length > 0 && named.every((n) => shown.includes(n)),
    "the Errors help names what the grid shows: " + JSON.stringify({ named, shown }));

  // The blank add-new row stores nothing yet, so it shows no ticked boxes.
  await click('[data-tab="Keywords"]');
  await page.waitForSelector('[data-tab="Keywords"].selected');
  expect((await page.$$('tr.addnew input[type="checkbox"]')).length === 0, "the blank add-new row shows no check boxes");

  // Add, type (the keyboard is in the new row at once), Enter, Apply.
  await click('[data-tool="ID_VGRD_AddNewItem"]');
  await page.waitForSelector("tr.addnew.current");
  await page.waitForFunction(() => document.activeElement?.matches('tr.addnew td[data-col="3"] input'));
  await page.keyboard.type("EVILWORD");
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
  for (let i = 0; i < 300 && !recorded; ++i) {
    const log = fs.existsSync(path.join(root, "eventbus", "recorder.log"))
      ? fs.readFileSync(path.join(root, "eventbus", "recorder.log"), "utf8") : "";
    recorded = log.split("\n").some((line) => line && JSON.parse(line).referenceId === reference);
    if (!recorded) await sleep(100);
  }
  expect(recorded, "the recorder logged the event with reference id " + reference);
  expect((await get(port, "/?q=fine")).status === 200, "a clean request passes");

  // Add, type with no Enter, click the Buffers tab: the word is kept, the page draws the Buffers
  // rows, and the box drawn on the first one (the URL length) switches that limit in the filter.
  const longUrl = "/" + "a".repeat(1500);
  expect((await get(port, longUrl)).status === 406, "a 1,500-byte URL is refused");
  await click('[data-tool="ID_VGRD_AddNewItem"]');
  await page.waitForFunction(() => document.activeElement?.matches('tr.addnew td[data-col="3"] input'));
  await page.keyboard.type("HALFWORD");
  await click('[data-tab="Buffers"]');
  await page.waitForSelector('[data-tab="Buffers"].selected');
  const urlLimit = 'table.grid tr[data-row="1"] td[data-col="2"] input[type="checkbox"]';
  await page.waitForFunction(() => /URL/.test(document.querySelector('table.grid tr[data-row="1"] td[data-col="3"]')?.textContent || ""));
  const switchUrlLimit = async (on, status) => {
    await click(urlLimit + (on ? ":not(:checked)" : ":checked"));
    await page.waitForSelector(urlLimit + (on ? ":checked" : ":not(:checked)"));
    await click(apply + ":not([disabled])");
    await page.waitForSelector(apply + "[disabled]");
    const answer = await status_becomes(port, longUrl, status);
    expect(answer.status === status, `URL length ${on ? "on" : "off"}, a long URL gets ${status}: ${answer.status}`);
  };
  await switchUrlLimit(false, 404);
  const half = await status_becomes(port, "/?q=HALFWORD", 406);
  expect(half.status === 406, "the word typed before the tab click is blocked: " + half.status);
  await switchUrlLimit(true, 406);

  // Ctrl + right click, Yes, Apply: the switch reaches the running filter.
  const ctrlSwitch = async (selector) => {
    await rightClick(page, selector, { ctrl: true });
    await page.waitForSelector('[data-dialog="message"] [data-answer="yes"]');
    await answerMessage(page, "yes");
    await click(apply + ":not([disabled])");
    await page.waitForSelector(apply + "[disabled]");
  };
  // The demo site's RFC checking: a bare "&" in a query's name is refused while it checks.
  const bareAmpersand = "/?a&b=1";
  expect((await get(port, bareAmpersand)).status === 406, "with RFC checking a bare & is refused");
  await ctrlSwitch('[data-key="Web1"]');
  const unchecked = await status_becomes(port, bareAmpersand, 200);
  expect(unchecked.status === 200, "RFC checking off, a bare & passes: " + unchecked.status);
  await ctrlSwitch('[data-key="Web1"]');
  const rechecked = await status_becomes(port, bareAmpersand, 406);
  expect(rechecked.status === 406, "RFC checking on again, a bare & is refused: " + rechecked.status);
  // The site inherits RFC checking now (its file has no RFCCheck line); the README's hand-edit
  // turns it off all the same, with the README's paths on this root.
  const web1 = path.join(root, "install", "Policies", "web1.ini");
  expect(!/^RFCCheck=/m.test(fs.readFileSync(web1, "latin1")), "switched off and on, the site inherits RFC checking");
  const readme = fs.readFileSync(path.join(demo, "..", "README.md"), "utf8").split("```");
  const handEdit = readme.find((block, i) => i % 2 === 1 && block.includes("RFCCheck"));
  expect(handEdit, "the README shows the hand-edit of RFCCheck");
  const script = handEdit.replace(/build\/demo-sysroot|build\//g, (m) => (m === "build/" ? build + "/" : root));
  const edited = spawnSync("bash", ["-euo", "pipefail", "-c", script], { encoding: "utf8" });
  expect(edited.status === 0, "the README's hand-edit runs: " + edited.stderr);
  const lines = fs.readFileSync(web1, "latin1").split("\n");
  expect(lines.filter((l) => /^RFCCheck=/.test(l)).join() === "RFCCheck=0\r", "web1.ini names RFCCheck=0 once, CR LF kept: " + lines);
  const handEdited = await status_becomes(port, bareAmpersand, 200);
  expect(handEdited.status === 200, "RFC checking off by hand, a bare & passes: " + handEdited.status);
  // The docs folder's file-existence check: the filter's alert for a missing file, or the server's own 404.
  const missing = "/docs/missing.htm";
  const answered = async (want) => {
    for (let i = 0; i < 300; ++i) {
      const answer = await get(port, missing);
      if (answer.status === 404 && answer.body.includes(want)) return true;
      await sleep(100);
    }
    return false;
  };
  expect(await answered("Web Server Security Alert"), "a missing file under /docs gets the filter's alert");
  if (!(await page.$(nodeSelector("Web1\x7fdocs")))) await click('[data-twisty="Web1"]');
  await ctrlSwitch(nodeSelector("Web1\x7fdocs"));
  expect(await answered("<h1>404 Not Found</h1>"), "the check off, the server answers a missing file itself");
  await ctrlSwitch(nodeSelector("Web1\x7fdocs"));
  expect(await answered("Web Server Security Alert"), "the check on again, the filter answers a missing file");

  // Disarm from the tool bar: the web server restarts without the filter and the demo runs on.
  await click('[data-tool="ID_VGRD_DisArm"]:not([disabled])');
  await answer_boxes();
  const passed = await status_becomes(port, "/?q=EVILWORD", 200);
  expect(passed.status === 200, "disarmed, the keyword passes: " + passed.status);
  expect(demoRun.exitCode === null, "the demo runs on after Disarm:\n" + output);
  await click('[data-tool="ID_VGRD_Arm"]:not([disabled])');
  await answer_boxes();
  const again = await status_becomes(port, "/?q=EVILWORD", 406);
  expect(again.status === 406, "armed again, the keyword is blocked: " + again.status);
  expect(demoRun.exitCode === null, "the demo runs on after Arm:\n" + output);
  expect((await page.$$('tr.addnew input[type="checkbox"]')).length === 0, "the add-new row stays blank");
  await page.screenshot({ path: screenshot });
  await browser.close();
  browser = null;

  // A closed terminal: SIGHUP stops every process the demo started.
  const pids = demo_pids(root);
  expect(pids.length >= 7, "the demo's processes are known: " + pids.join(" "));
  demoRun.kill("SIGHUP");
  const end = await Promise.race([ended, sleep(120000).then(() => null)]);
  expect(end !== null, "run-demo.sh ended on SIGHUP");
  const left = pids.filter(alive);
  expect(left.length === 0, "no process outlives SIGHUP: " + left.join(" ") + "\n" + output);
  expect(/^demo: stopped; the system root stays in /m.test(output), "run-demo.sh said it stopped:\n" + output);
  console.log("whole-system test passed; screenshot " + screenshot);
} finally {
  if (browser) await browser.close();
  if (demoRun && demoRun.exitCode === null && demoRun.signalCode === null) {
    demoRun.kill("SIGTERM");
    await new Promise((resolve) => demoRun.on("exit", resolve));
  }
  // Whatever still runs on the root (after a failure) ends here.
  await new Promise((resolve) => spawn(path.join(demo, "stop-system.sh"), [build, root], { stdio: "inherit" }).on("exit", resolve));
  fs.rmSync(work, { recursive: true, force: true });
}
