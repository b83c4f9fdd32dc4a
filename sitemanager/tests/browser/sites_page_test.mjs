// The site policy manager on vg-console's web page in the system's headless Chromium:
// Web1's Keywords show their inherited rows in the "Inherited" style and say they come from All
// Web Sites; a keyword added
// with the tool and typed at once (no click), ended with Enter, then applied, lands in
// web1-0.ini and leaves Apply disabled; the outline draws the computer and the secured site
// with their pictures; a plain right click on the site offers to stop or start securing it,
// round after round, and each choice changes its picture and option.ini; a Ctrl + right
// click on the site asks the RFC question; on All
// Web Sites the Folders tab left shown has no Add or Delete. An edit left by a click (on a tab,
// after a key with no current row, on another site) ends with what was typed kept, and the tab
// strip and grid then show the console's state, where a click on a drawn check box changes
// that row; a value typed or pasted at once after a click is stored, a refused one gives way to
// the stored one; an inherited value opens no editor.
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
const consoleState = () => fetch(url.replace("/?", "/state?")).then((r) => r.json());
const shownGrid = (state) => state.widgets.find((w) => w.type === "grid" && w.visible);
const ticked = (grid, row, col) => {
  const text = grid.rows.find((r) => r.row === row).cells[col - 1];
  return text === "" ? grid.empty_check_ticked : text !== "0" && text !== "False";
};
// The lines of one section of a policy file: key -> value.
const section = (file, name) => {
  const text = fs.readFileSync(path.join(install, "Policies", file), "latin1");
  const body = text.split(/^\[/m).find((s) => s.startsWith(name + "]")) || "";
  return Object.fromEntries(body.split(/\r?\n/).slice(1).filter((l) => l.includes("=")).map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
};
let browser;
const pages = [];
try {
  browser = await launchChromium(path.join(sysroot, "profile"));
  const page = await openPage(browser, url, 1200, 900);
  pages.push(page);
  // Waits until the page draws what the console's state holds: the selected tab, and every row
  // of the grid with its texts and check boxes, no editor open.
  const drawsState = () =>
    page.waitForFunction(async () => {
      const token = new URLSearchParams(location.search).get("token") || "";
      const state = await (await fetch("/state?token=" + encodeURIComponent(token))).json();
      const tabs = state.widgets.find((w) => w.type === "tabs" && w.visible);
      const grid = state.widgets.find((w) => w.type === "grid" && w.visible);
      const selected = document.querySelector("[data-tabs] button.selected");
      if (!tabs || !grid || !selected || selected.textContent !== tabs.tabs[tabs.selected - 1].caption) return false;
      if (document.querySelector("table.grid td input:not([type=checkbox])")) return false;
      const drawn = [...document.querySelectorAll("table.grid tr[data-row]")];
      return drawn.length === grid.rows.length && grid.rows.every((r, i) => {
        if (Number(drawn[i].dataset.row) !== r.row || drawn[i].classList.contains("current") !== r.current) return false;
        return grid.columns.every((c, k) => {
          if (!c.visible) return true;
          const td = drawn[i].querySelector(`td[data-col="${k + 1}"]`);
          const box = td.querySelector('input[type="checkbox"]');
          const text = r.cells[k] || "";
          if (box) return box.checked === (text === "" ? grid.empty_check_ticked : text !== "0" && text !== "False");
          return [...td.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("") === text;
        });
      });
    }, { polling: 100 });
  // A click on the check box drawn in `row` changes that row in the console's state; its new state.
  const tickDrawnBox = async (row) => {
    const grid = shownGrid(await consoleState());
    const col = grid.columns.findIndex((c) => c.visible && c.check) + 1;
    const before = ticked(grid, row, col);
    await clickDrawn(page, `table.grid tr[data-row="${row}"] td[data-col="${col}"] input[type="checkbox"]`);
    for (let i = 0; ticked(shownGrid(await consoleState()), row, col) === before; ++i) {
      expect(i < 600, `the click on row ${row}'s box reaches the console`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await drawsState();
    return { after: !before, cells: shownGrid(await consoleState()).rows.find((r) => r.row === row).cells };
  };
  const apply = async () => {
    await clickDrawn(page, applyTool + ":not([disabled])");
    await page.waitForSelector(applyTool + "[disabled]");
  };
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
  // The page says that they are inherited and from where, on the grid and on each row.
  const legend = await page.evaluate(() => ({
    caption: document.querySelector("table.grid caption.legend")?.textContent ?? "",
    rows: [...document.querySelectorAll("table.grid tr.inherited")].map((tr) => tr.title),
    all: document.querySelector('[data-key="allwebs"]')?.textContent,
  }));
  expect(legend.all && legend.caption.includes("inherited from \"" + legend.all + "\"") && legend.rows.length > 0 &&
    legend.rows.every((t) => t === legend.caption), "inherited rows say where they come from: " + JSON.stringify(legend));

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

  // Add, type with no Enter, click another tab: the word is stored and the page shows the
  // Buffers rows the console holds, where the first row's box switches that row, and only it.
  await clickDrawn(page, '[data-tool="ID_VGRD_AddNewItem"]');
  await page.waitForFunction(() => document.activeElement?.matches('tr.addnew td[data-col="3"] input'));
  await page.keyboard.type("HALF");
  await clickDrawn(page, '[data-tab="Buffers"]');
  await page.waitForSelector('[data-tab="Buffers"].selected');
  await drawsState();
  const urlRow = await tickDrawnBox(1);
  await apply();
  expect(Object.values(section("web1-0.ini", "Keywords")).some((v) => v.endsWith(",HALF")),
    "the word typed before the tab click is stored: " + JSON.stringify(section("web1-0.ini", "Keywords")));
  expect(section("web1-0.ini", "Buffers").URL === (urlRow.after ? "1" : "0") + ",1024",
    "the box drawn on the URL row switches that row: " + JSON.stringify(section("web1-0.ini", "Buffers")));

  // A size typed at once after one click on its cell is stored as typed.
  const buffers = shownGrid(await consoleState());
  const query = buffers.rows.find((r) => /query string/i.test(r.cells[2]));
  const sizeCol = buffers.columns.findIndex((c) => /size/i.test(c.caption)) + 1;
  expect(query && sizeCol > 0, "the Buffers grid shows the query string's size: " + JSON.stringify(buffers.rows));
  await clickDrawn(page, `table.grid td[data-row="${query.row}"][data-col="${sizeCol}"]`);
  await page.keyboard.type("3000");
  await page.keyboard.press("Enter");
  await page.waitForSelector(applyTool + ":not([disabled])");
  await drawsState();
  const stored = shownGrid(await consoleState()).rows.find((r) => r.row === query.row);
  expect(stored.cells[sizeCol - 1] === "3000", "the size typed at once is stored: " + JSON.stringify(stored));
  await apply();
  expect(section("web1-0.ini", "Buffers").Query === "1,3000", "the typed size is applied: " + JSON.stringify(section("web1-0.ini", "Buffers")));
  // Text pasted on the cell is typed into it.
  await clickDrawn(page, `table.grid td[data-row="${query.row}"][data-col="${sizeCol}"]`);
  await page.evaluate(() => {
    const clipboardData = new DataTransfer();
    clipboardData.setData("text/plain", "4096");
    document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData, bubbles: true, cancelable: true }));
  });
  await page.keyboard.press("Enter");
  for (let i = 0; shownGrid(await consoleState()).rows.find((r) => r.row === query.row).cells[sizeCol - 1] !== "4096"; ++i) {
    expect(i < 600, "the pasted size is stored");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await clickDrawn(page, `table.grid td[data-row="${query.row}"][data-col="${sizeCol}"]`);
  await page.keyboard.type("3000");
  await page.keyboard.press("Enter");
  await page.waitForFunction((row, col) => document.querySelector(`table.grid td[data-row="${row}"][data-col="${col}"]`)?.textContent === "3000", {}, query.row, sizeCol);
  // A refused size is not drawn: the cell shows the stored one at once.
  await clickDrawn(page, `table.grid td[data-row="${query.row}"][data-col="${sizeCol}"]`);
  await page.keyboard.type("12x");
  await page.keyboard.press("Enter");
  for (let i = 0; !(await consoleState()).log.includes(`grid_ValidateRow:refused:col=${sizeCol}`); ++i) {
    expect(i < 600, "the console refuses a size that is no number");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await drawsState();
  const kept = shownGrid(await consoleState()).rows.find((r) => r.row === query.row);
  expect(kept.cells[sizeCol - 1] === "3000", "the refused size gives way to the stored one: " + JSON.stringify(kept));

  // An inherited value opens no editor on a double-click, takes no typing, and leaves no
  // error line once the next step has gone through.
  await clickDrawn(page, '[data-tab="Variables"]');
  await page.waitForSelector('[data-tab="Variables"].selected');
  await drawsState();
  const variables = shownGrid(await consoleState());
  const email = variables.rows.find((r) => r.cells[1] === "EMAIL");
  expect(email && email.cells[0] === "1", "Web1 inherits EMAIL: " + JSON.stringify(variables.rows));
  await page.click(`table.grid td[data-row="${email.row}"][data-col="3"]`, { count: 2 });
  await page.waitForSelector(`table.grid tr.current[data-row="${email.row}"] td.cell-current[data-col="3"]`);
  const noEditor = () => page.$eval("table.grid", (t) => !t.querySelector("td input:not([type=checkbox])"));
  expect(await noEditor(), "a double-click on an inherited value opens no editor");
  await page.keyboard.type("zz");
  await page.keyboard.press("Enter");
  const other = variables.rows.find((r) => r.row !== email.row && r.row > 0);
  await clickDrawn(page, `table.grid td[data-row="${other.row}"][data-col="2"]`);
  await page.waitForSelector(`table.grid tr.current[data-row="${other.row}"]`);
  await drawsState();
  expect(await noEditor(), "typing on an inherited value opens no editor");
  const lines = await page.$$eval("#errors .error", (ds) => ds.map((d) => d.textContent));
  expect(lines.length === 0, "no error line is left: " + lines);
  const after = shownGrid(await consoleState()).rows.find((r) => r.row === email.row);
  expect(after.cells[2] === email.cells[2], "the inherited value is unchanged: " + JSON.stringify(after));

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

  // A letter pressed with no current row opens no editor: the next tab shows its rows, and the
  // first one's box switches that row of the global policy.
  await page.focus("table.grid");
  await page.keyboard.press("q");
  await clickDrawn(page, '[data-tab="Keywords"]');
  await page.waitForSelector('[data-tab="Keywords"].selected');
  await drawsState();
  expect(shownGrid(await consoleState()).rows.filter((r) => r.row > 0).length > 0, "the global Keywords show rows");
  const globalRow = await tickDrawnBox(1);
  await apply();
  const policyFiles = fs.readdirSync(path.join(install, "Policies"));
  const keywordLine = (file, word) => Object.values(section(file, "Keywords")).find((v) => v.endsWith("," + word));
  const globalPolicy = policyFiles.find((f) => keywordLine(f, globalRow.cells[2]) && !f.startsWith("web1"));
  expect(globalPolicy && keywordLine(globalPolicy, globalRow.cells[2]).startsWith(globalRow.after ? "1," : "0,"),
    "the box drawn on the global keyword's row switches it: " + (globalPolicy && keywordLine(globalPolicy, globalRow.cells[2])));

  // Add, type, click another site: the word is kept, and the site's rows are drawn as held.
  await clickDrawn(page, '[data-tool="ID_VGRD_AddNewItem"]');
  await page.waitForFunction(() => document.activeElement?.matches('tr.addnew td[data-col="3"] input'));
  await page.keyboard.type("CWORD");
  await clickDrawn(page, '[data-key="Web1"]');
  await page.waitForSelector('[data-key="Web1"].selected');
  await drawsState();
  expect(shownGrid(await consoleState()).rows.some((r) => r.cells[2] === "CWORD"), "Web1 inherits the word typed on All Web Sites");
  const siteRow = await tickDrawnBox(1);
  await apply();
  const siteLine = keywordLine("web1-0.ini", siteRow.cells[2]);
  expect(siteLine && siteLine.startsWith(siteRow.after ? "1," : "0,"), "the box drawn on Web1's first keyword switches it: " + siteLine);
  console.log("site policy manager browser test passed");
} catch (e) {
  // What the console showed when the test failed: its dialogs, errors and last log lines.
  const state = await fetch(url.replace("/?", "/state?")).then((r) => r.json()).catch(() => ({}));
  console.error("console state at the failure: " + JSON.stringify({ dialogs: state.dialogs, errors: state.errors, log: state.log }));
  // And what the page drew: the grid's current row and the page's own error lines.
  const grid = (state.widgets || []).find((w) => w.type === "grid" && w.visible);
  if (grid) console.error("the grid at the failure: " + JSON.stringify({ row: grid.row, col: grid.col, current: grid.rows.find((r) => r.current) }));
  const drawn = await pages[0]?.evaluate(() => ({
    current: document.querySelector("table.grid tr.current")?.textContent,
    editor: document.querySelector("table.grid td input:not([type=checkbox])")?.value,
    focus: document.activeElement?.tagName,
    errors: [...document.querySelectorAll("#errors .error")].map((d) => d.textContent),
  })).catch(() => null);
  if (drawn) console.error("the page at the failure: " + JSON.stringify(drawn));
  throw e;
} finally {
  if (browser) await browser.close();
  await stop(host);
}
