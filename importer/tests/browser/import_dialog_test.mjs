// Drives vg-import's dialog in the system's headless Chromium: a person browses to the new
// policies folder and clicks Import, and the upgrade runs; a folder of 200 characters scrolls
// inside its box at 1280 x 900, its Browse beside it in the dialog; a reload keeps the dialog
// and what was answered; a run whose tab is closed ends as Close. Arguments: vg-import,
// vg-registry, the folder that holds puppeteer-core (the console's browser-test folder), the
// settings template, the folder for screenshots.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [import_bin, registry_bin, modules_dir, template, shots] = process.argv.slice(2);
// The page tests' shared ground, beside puppeteer-core in the console's browser-test folder.
const { expect, serve, launchChromium, openPage } = await import(pathToFileURL(path.join(modules_dir, "page_host.mjs")).href);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "vg-import-browser-"));
const sysroot = path.join(work, "sysroot");
const oldRoot = path.join(work, "old");
const newRoot = path.join(work, "new");
const www = path.join(work, "www");
for (const dir of [sysroot, path.join(oldRoot, "Policies"), path.join(newRoot, "Policies"), www, path.join(work, "bin")])
  fs.mkdirSync(dir, { recursive: true });
fs.writeFileSync(path.join(oldRoot, "Policies", "1.ini"), "[Methods]\r\nGET=0\r\n");
fs.copyFileSync(template, path.join(newRoot, "veyrguard.settings"));
fs.writeFileSync(
  path.join(sysroot, "metabase.xml"),
  `<Metabase><Key Name="LM"><Key Name="W3SVC" KeyType="IIsWebService">` +
    `<Key Name="1" KeyType="IIsWebServer" ServerComment="Main"><Key Name="Root" KeyType="IIsWebVirtualDir" Path="${www}"/></Key>` +
    `</Key></Key></Metabase>`
);
const env = { ...process.env, VEYRGUARD_SYSROOT: sysroot };
const set = (key, name, value) => {
  const r = spawnSync(registry_bin, ["set", key, name, value], { env });
  expect(r.status === 0, `vg-registry set ${key} ${name}`);
};
set("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", "WEBHOST01");
set("Software\\Norvane\\Veyrguard", "Path", oldRoot);

// The program runs from a copy of its own (its log lies beside it), with a display whose
// xdg-open only notes the URL it was given.
const program = path.join(work, "bin", "vg-import");
fs.copyFileSync(import_bin, program);
fs.chmodSync(program, 0o755);
const stubs = path.join(work, "stubs");
fs.mkdirSync(stubs);
fs.writeFileSync(path.join(stubs, "xdg-open"), `#!/bin/sh\necho "$1" >> "${path.join(work, "opened.txt")}"\n`, { mode: 0o755 });
const log = () => fs.readFileSync(path.join(work, "bin", "Upgrade.log"), "utf8").split("\n").filter(Boolean).map((l) => l.slice(20));

async function start() {
  const { child, url } = await serve(program, ["--sysroot", sysroot], {
    ...env,
    DISPLAY: ":99",
    PATH: stubs + ":" + process.env.PATH,
  });
  // It ends only once a person answered the page it has just served.
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return { child, url, exited };
}

// Sets a text box of the open dialog as a person's typing does (the change event).
async function type(page, control, value) {
  await page.evaluate(
    (control, value) => {
      const input = document.querySelector(`#dialogs input[data-control="${control}"]`);
      input.value = value;
      input.dispatchEvent(new Event("change"));
    },
    control,
    value
  );
}

// Clicks a dialog button as drawn now: the page draws a dialog afresh whenever its state
// changes, so a handle taken earlier may be gone.
async function press(page, control) {
  const selector = `[data-control="${control}"]`;
  await page.waitForSelector(selector + ":not([disabled])");
  await page.$eval(selector, (b) => b.click());
}

let browser;
const runs = [];
try {
  browser = await launchChromium(path.join(work, "profile"));

  // A person's run: the destination is browsed to, then Import.
  const first = await start();
  runs.push(first);
  const page = await browser.newPage();
  page.setDefaultTimeout(60000);  // sanitizer builds beside other tests draw slowly
  await page.goto(first.url);
  await page.waitForSelector('[data-control="cmdImport"]');
  expect((await page.$eval(".dialog h2", (h) => h.textContent)) === "Import Policies", "the dialog's caption");
  expect(await page.$eval('[data-control="cmdImport"]', (b) => b.disabled), "Import is off without a destination");
  // Each box is named by its caption, never by the control's name.
  const named = await page.$$eval("#dialogs label", (ls) =>
    ls.map((l) => ({ text: l.textContent.trim(), control: l.querySelector("input")?.dataset.control })));
  const caption = (control) => (named.find((n) => n.control === control) || {}).text;
  expect(caption("txtSourceFolder") === "Veyrguard 1.2.x Folder:", "source box caption: " + JSON.stringify(named));
  expect(caption("txtDestFolder") === "Veyrguard 2.0.0 Folder:", "destination box caption: " + JSON.stringify(named));
  await page.screenshot({ path: path.join(shots, "import-dialog.png") });

  await press(page, "cmdBrowse2");
  await page.waitForSelector('[data-control="cmdOK"]');
  const pickerNames = await page.$$eval("#dialogs label", (ls) => ls.map((l) => l.textContent.trim()));
  expect(pickerNames.every((t) => !/^(txt|dir|drv)[A-Z]/.test(t)), "the folder dialog's boxes show no control names: " + pickerNames);
  await type(page, "dirList", path.join(newRoot, "Policies"));
  // The folder dialog takes the folder into its text box.
  await page.waitForFunction(
    (want) => document.querySelector('#dialogs input[data-control="txtText"]').value === want,
    {},
    path.join(newRoot, "Policies")
  );
  await press(page, "cmdOK");
  await page.waitForFunction(() => !document.querySelector('[data-control="cmdOK"]'));
  // Each Browse stands on its folder's row, right of the box, and each box shows its whole folder.
  await page.waitForFunction(() => document.querySelector('#dialogs input[data-control="txtDestFolder"]')?.value);
  const rows = await page.evaluate(() =>
    [["txtSourceFolder", "cmdBrowse1"], ["txtDestFolder", "cmdBrowse2"]].map(([box, button]) => {
      const input = document.querySelector(`#dialogs input[data-control="${box}"]`);
      const b = input.getBoundingClientRect();
      const r = document.querySelector(`[data-control="${button}"]`).getBoundingClientRect();
      return { box, value: input.value, onRow: r.top < b.bottom && r.bottom > b.top && r.left >= b.right,
               whole: input.value.length > 30 && input.scrollWidth <= input.clientWidth };
    }));
  expect(rows.every((r) => r.onRow && r.whole), "Browse beside its box, the whole folder shown: " + JSON.stringify(rows));
  await page.screenshot({ path: path.join(shots, "import-dialog-filled.png") });
  // A reload keeps the run and the chosen folder, past the grace after which a run left without
  // its page ends as Close.
  await page.reload();
  await page.waitForFunction(
    (want) => document.querySelector('#dialogs input[data-control="txtDestFolder"]')?.value === want,
    {},
    path.join(newRoot, "Policies")
  );
  await new Promise((r) => setTimeout(r, 2500));
  expect(first.child.exitCode === null, "the importer runs on after the reload");
  await press(page, "cmdImport");
  expect((await first.exited) === 0, "Import runs the upgrade clean");
  const web1 = fs.readFileSync(path.join(newRoot, "Policies", "web1-0.ini"), "utf8");
  expect(/\[Methods\]\r?\n1=0,GET/.test(web1), "the old method setting reached the new policy: " + web1);
  expect(log().includes("PerformUpgrade:exit:ok"), "the log tells the upgrade ended well");
  expect(fs.readFileSync(path.join(work, "opened.txt"), "utf8").trim() === first.url, "xdg-open was handed the URL");
  await page.close();

  // A folder of 200 characters scrolls inside its box: each Browse stays beside its box, inside
  // the dialog and the window, and the page never scrolls sideways. Closing the tab is Close.
  const third = await start();
  runs.push(third);
  const wide = await openPage(browser, third.url, 1280, 900);
  await wide.waitForSelector('[data-control="cmdImport"]');
  const deep = "/" + "a-folder-of-the-old-install/".repeat(8).slice(0, 199);
  expect(deep.length === 200, "the folder has 200 characters");
  await type(wide, "txtSourceFolder", deep);
  await type(wide, "txtDestFolder", deep);
  // Once the dialog is drawn again from the state that holds both folders.
  await wide.waitForFunction(async (deep) => {
    const token = new URLSearchParams(location.search).get("token");
    const state = await (await fetch("/state?token=" + token)).json();
    const texts = (state.dialogs[0]?.controls || []).filter((c) => /^txt(Source|Dest)Folder$/.test(c.name)).map((c) => c.text);
    return texts.length === 2 && texts.every((t) => t === deep);
  }, {}, deep);
  await wide.waitForFunction((deep) => [...document.querySelectorAll("#dialogs input[data-control]")].filter((i) => i.value === deep).length === 2, {}, deep);
  const fits = await wide.evaluate(() => {
    const dialog = document.querySelector("#dialogs .dialog").getBoundingClientRect();
    return {
      rows: [["txtSourceFolder", "cmdBrowse1"], ["txtDestFolder", "cmdBrowse2"]].map(([box, button]) => {
        const input = document.querySelector(`#dialogs input[data-control="${box}"]`);
        const b = input.getBoundingClientRect();
        const r = document.querySelector(`[data-control="${button}"]`).getBoundingClientRect();
        return { box, beside: r.left >= b.right && r.top < b.bottom && r.bottom > b.top,
                 inside: r.right <= dialog.right && dialog.right <= innerWidth && r.width > 0,
                 scrolls: input.scrollWidth > input.clientWidth };
      }),
      sideways: document.documentElement.scrollWidth > innerWidth,
    };
  });
  expect(fits.rows.every((r) => r.beside && r.inside && r.scrolls) && !fits.sideways,
    "a long folder scrolls in its box and Browse stays in the dialog: " + JSON.stringify(fits));
  await wide.screenshot({ path: path.join(shots, "import-dialog-long-path.png") });
  await wide.close({ runBeforeUnload: true });
  expect((await third.exited) === 2, "closing the tab ends the run as Close");

  // Closing the tab is Close: nothing more runs.
  const before = log().length;
  const second = await start();
  runs.push(second);
  const tab = await browser.newPage();
  tab.setDefaultTimeout(60000);
  await tab.goto(second.url);
  await tab.waitForSelector('[data-control="cmdImport"]');
  // Typing a folder, key by key, turns Import on; the box keeps what was typed as the dialog
  // is drawn again.
  const box = '#dialogs input[data-control="txtDestFolder"]';
  const typed = path.join(newRoot, "Policies");
  await tab.type(box, typed);
  await tab.waitForSelector('[data-control="cmdImport"]:not([disabled])');
  expect((await tab.$eval(box, (i) => i.value)) === typed, "the typed folder stays whole");
  await tab.close({ runBeforeUnload: true });
  expect((await second.exited) === 2, "closing the tab ends the run unrun");
  const added = log().slice(before);
  expect(JSON.stringify(added) === JSON.stringify(["GCN:enter", "GCN:exit:ok"]), "only the computer-name lines: " + added);
  console.log("browser test passed; screenshots in " + shots);
} finally {
  if (browser) await browser.close();
  for (const r of runs) if (r.child.exitCode === null) r.child.kill("SIGTERM");
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
