// Drives vg-console's web page in the system's headless Chromium: open the page, expand
// and click a node, click a tab, edit a grid cell from the keyboard, answer a question box,
// and check the console's resulting state; a second tab on the same console moves it while
// the first types: the first tab's value lands in its own cell, or is refused in that tab;
// Close ends it and the page says so; refused requests without the token (a page that says
// where the addresses are) or with a foreign Host. Arguments: vg-console, the test control library, vg-registry, screenshot path.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const [console_bin, control_lib, registry_bin, screenshot] = process.argv.slice(2);
const browser_bin = process.env.CHROMIUM || "/usr/bin/chromium";

function fail(message) {
  console.error("FAIL: " + message);
  process.exitCode = 1;
  throw new Error(message);
}
function expect(condition, message) {
  if (!condition) fail(message);
}

// A request to the console with a chosen Host header.
function request(port, pathname, { method = "GET", host = `127.0.0.1:${port}`, body = "" } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port, path: pathname, method, headers: { Host: host, "Content-Length": Buffer.byteLength(body) } },
      (res) => {
        let data = "";
        res.on("data", (c) => (data += c));
        res.on("end", () => resolve({ status: res.statusCode, body: data }));
      }
    );
    req.on("error", reject);
    req.end(body);
  });
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "vg-console-browser-"));
const sysroot = path.join(work, "sysroot");
const root = path.join(work, "install");
fs.mkdirSync(root, { recursive: true });
fs.writeFileSync(path.join(root, "help.htm"), "<p id='help'>Help for the test control</p>");
const env = { ...process.env, VEYRGUARD_SYSROOT: sysroot };
for (const [name, value] of [["Library", control_lib], ["Factory", "VG_CreateTestControl"]]) {
  const r = spawnSync(registry_bin, ["set", "SOFTWARE\\Classes\\VG_Test.Control", name, value], { env });
  expect(r.status === 0, "registering the test control: " + r.stderr);
}

const host = spawn(console_bin, ["--sysroot", sysroot, "--control", "VG_Test.Control", "--root", root, "--web", "127.0.0.1:0"], {
  env,
  stdio: ["ignore", "pipe", "inherit"],
});
const exited = new Promise((resolve) => host.on("exit", (code) => resolve(code)));
const url = await new Promise((resolve, reject) => {
  let out = "";
  host.stdout.on("data", (c) => {
    out += c;
    const line = out.split("\n")[0];
    if (out.includes("\n")) resolve(line.trim());
  });
  host.on("exit", () => reject(new Error("vg-console ended before it served: " + out)));
});
const { port, searchParams } = new URL(url);
const token = searchParams.get("token");

let browser;
try {
  // Requests without the token, with another token or with a foreign Host are refused.
  const wrong = (token[0] === "0" ? "1" : "0") + token.slice(1); // differs whatever the token's first character
  for (const target of ["/state", "/?token=" + wrong, "/"]) {
    const refused = await request(port, target);
    expect(refused.status === 403, target + " must be refused");
    expect(refused.body.includes("needs its token") && refused.body.includes("build/demo-sysroot/demo/urls"),
      target + " answers a page that says where the addresses are: " + refused.body);
  }
  expect((await request(port, `/state?token=${token}`, { host: "evil.example" })).status === 403, "a foreign Host must be refused");
  expect((await request(port, `/state?token=${token}`)).status === 200, "the token opens the state");

  browser = await puppeteer.launch({
    executablePath: browser_bin,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      `--user-data-dir=${path.join(work, "profile")}`,
    ],
  });
  const page = await browser.newPage();
  page.setDefaultTimeout(60000);  // sanitizer builds beside other tests draw slowly
  // A click on an element the page has just drawn again is tried once more on the new one.
  const click = async (selector) => {
    for (let attempt = 0; ; ++attempt) {
      try {
        await page.waitForSelector(selector);
        return await page.click(selector);
      } catch (e) {
        if (attempt >= 3 || !/detached|not clickable/.test(String(e))) throw e;
      }
    }
  };
  await page.setViewport({ width: 1100, height: 760 });
  page.setDefaultTimeout(15000);
  await page.goto(url);

  // Tree: expand the computer node, click a site.
  await page.waitForSelector('[data-twisty="root"]');
  await click('[data-twisty="root"]');
  await page.waitForSelector('[data-key="a"]');
  await click('[data-key="a"]');
  await page.waitForSelector('.node.selected[data-key="a"]');

  // Tabs: the second section.
  await click('[data-tab="Methods"]');
  await page.waitForSelector('[data-tab="Methods"].selected');

  // Grid: row 2, column 2, typed from the keyboard and committed with Enter.
  await click('td[data-row="2"][data-col="2"]');
  await page.waitForSelector('tr.current[data-row="2"] td.cell-current[data-col="2"]');
  await page.focus("table.grid");
  await page.keyboard.press("F2");
  await page.waitForSelector('td[data-row="2"][data-col="2"] input');
  await page.keyboard.type("intersect");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector('td[data-row="2"][data-col="2"]')?.textContent === "intersect");

  // A question: the tool opens it, the page answers it.
  await click('[data-tool="ID_Ask"]');
  await page.waitForSelector('[data-dialog="message"]');
  await click('[data-answer="yes"]');
  await page.waitForFunction(() => !document.querySelector('[data-dialog="message"]'));

  const state = JSON.parse((await request(port, `/state?token=${token}`)).body);
  expect(state.outline.selected === "a", "the clicked node is selected: " + state.outline.selected);
  const tabs = state.widgets.find((w) => w.type === "tabs");
  expect(tabs.selected === 2, "the clicked tab is selected");
  const grid = state.widgets.find((w) => w.type === "grid");
  expect(grid.rows[1].cells[1] === "intersect", "the edited cell is stored: " + JSON.stringify(grid.rows[1]));
  expect(!grid.pending, "the edit was committed");
  for (const line of ["tree:a:tag=", "tab:methods", "update:2:intersect", "ask:yes"])
    expect(state.log.includes(line), "the control saw " + line + ": " + JSON.stringify(state.log));
  expect(state.dialogs.length === 0, "no dialog is left open");
  await page.screenshot({ path: screenshot });

  // A second tab moves the console while the first types into row 2's name. Another row: the
  // value still lands in row 2. Another node: the first tab says it was not stored.
  const other = await browser.newPage();
  await other.setViewport({ width: 1100, height: 760 });
  await other.goto(url);
  const nameCell = (row) => `td[data-row="${row}"][data-col="2"]`;
  // Each tab is brought to the front before it is used, as a person switches tabs.
  const typeInRow2 = async (text) => {
    await page.bringToFront();
    await click(nameCell(2));
    await page.waitForSelector('tr.current[data-row="2"] td.cell-current[data-col="2"]');
    await page.keyboard.type(text);
    await page.waitForFunction((t) => document.querySelector('td[data-row="2"][data-col="2"] input')?.value === t, {}, text);
  };
  const consoleGrid = async () =>
    JSON.parse((await request(port, `/state?token=${token}`)).body).widgets.find((w) => w.type === "grid");
  await typeInRow2("gamma");
  await other.bringToFront();
  await other.waitForSelector(nameCell(1));
  await other.click(nameCell(1));
  await other.waitForSelector('tr.current[data-row="1"]');
  await page.bringToFront();
  await page.keyboard.press("Enter");
  // (A tab in the background draws no frames: its waits poll by time.)
  await other.waitForFunction(() => document.querySelector('td[data-row="2"][data-col="2"]')?.textContent === "gamma", { polling: 100 });
  const both = await consoleGrid();
  expect(both.rows[0].cells[1] === "select" && both.rows[1].cells[1] === "gamma", "each row holds its own name: " + JSON.stringify(both.rows));
  await typeInRow2("delta");
  await other.bringToFront();
  await other.click('[data-key="A"]');
  await other.waitForSelector('.node.selected[data-key="A"]');
  await page.bringToFront();
  await page.keyboard.press("Enter");
  const said = await page.waitForFunction(() => document.querySelector("#errors .error")?.textContent).then((h) => h.jsonValue());
  expect(said.includes('"delta" was not stored') && said.includes('the node "Site A"'), "the first tab is told: " + said);
  await page.waitForSelector('.node.selected[data-key="A"]'); // and draws what the other tab chose
  const after = await consoleGrid();
  expect(after.rows[1].cells[1] === "gamma", "the refused name is stored nowhere: " + JSON.stringify(after.rows));
  await other.close();

  // Close runs Cleanup and ends the console; the page then says that it has ended, and
  // nothing on it takes a click.
  await click("#close");
  expect((await exited) === 0, "vg-console ends with 0");
  await page.waitForSelector('[data-dialog="ended"]');
  const live = await page.$$eval("header button, nav button, main button", (bs) => bs.filter((b) => !b.disabled).length);
  expect(live === 0, "no button of the ended page stays live: " + live);
  const log = fs.readFileSync(path.join(sysroot, "console", "debug.log"), "utf8");
  expect(log.trimEnd().endsWith("cleanup"), "Cleanup ran last");
  console.log("browser test passed; screenshot " + screenshot);
} finally {
  if (browser) await browser.close();
  if (host.exitCode === null) host.kill("SIGTERM");
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
