// The site policy manager on two pages (two tabs of one Chromium) of one vg-console: a value
// typed on page A lands in the cell it was typed in, whatever page B did while A's editor was
// open (clicked another cell, applied), or A is told it was not stored (B showed another tab or
// another site, or deleted a row above A's) and nothing is written; each page draws what the
// other changed, and an Add opens an editor only on the page that asked for it. Then, on one
// page: a refused value's message is read with the row showing its stored value under its own
// tab; one click on Apply ends an Add and applies it; the outline is driven by keys alone to a
// folder and its Ctrl + right click.
// Arguments: vg-console, the system root, the install root.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const { expect, serve, launchChromium, stop, clickDrawn, openPage, answerMessage } = await import(
  pathToFileURL(path.join(process.env.VG_BROWSER_DIR, "page_host.mjs")).href
);

const [console_bin, sysroot, install] = process.argv.slice(2);
const { child: host, url } = await serve(
  console_bin,
  ["--sysroot", sysroot, "--root", install, "--docpath", "docs", "--control", "VGRD_Sites.ManageSites", "--web", "127.0.0.1:0"],
  { ...process.env, VEYRGUARD_SYSROOT: sysroot }
);

const applyTool = '[data-tool="ID_VGRD_ApplyChanges"]';
const consoleState = () => fetch(url.replace("/?", "/state?")).then((r) => r.json());
const shownGrid = (state) => state.widgets.find((w) => w.type === "grid" && w.visible);
const section = (file, name) => {
  const text = fs.readFileSync(path.join(install, "Policies", file), "latin1");
  const body = text.split(/^\[/m).find((s) => s.startsWith(name + "]")) || "";
  return Object.fromEntries(body.split(/\r?\n/).slice(1).filter((l) => l.includes("=")).map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
};
// Waits (bounded) until the console's state passes `test`.
const consoleReaches = async (what, test) => {
  for (let i = 0; ; ++i) {
    const state = await consoleState();
    if (test(state)) return state;
    expect(i < 600, "the console reaches: " + what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
};

let browser;
try {
  browser = await launchChromium(path.join(sysroot, "profile"));
  const a = await openPage(browser, url, 1280, 900);
  const b = await openPage(browser, url, 1280, 900);
  const both = (f) => Promise.all([f(a), f(b)]);
  // A person uses the tab in front; the other draws in the background, where waits poll by time.
  const front = (page) => page.bringToFront();
  const draws = (page, selector) => page.waitForFunction((sel) => !!document.querySelector(sel), { polling: 100 }, selector);
  // (A page whose cell editor is open draws the console's grid and tabs once that edit ends.)
  const showTab = async (page, caption, pages = [a, b]) => {
    await front(page);
    await clickDrawn(page, `[data-tab="${caption}"]`);
    await Promise.all(pages.map((p) => draws(p, `[data-tab="${caption}"].selected`)));
  };
  const showNode = async (page, key, pages = [a, b]) => {
    await front(page);
    await clickDrawn(page, `[data-key="${key}"]`);
    await Promise.all(pages.map((p) => draws(p, `[data-key="${key}"].selected`)));
  };
  await both((p) => draws(p, '[data-key="Web1"]'));
  await showNode(a, "Web1");
  await both((p) => draws(p, '[data-tab="Buffers"]:not([disabled])'));
  await showTab(a, "Buffers");

  const buffers = shownGrid(await consoleState());
  const sizeCol = buffers.columns.findIndex((c) => /size/i.test(c.caption)) + 1;
  const query = buffers.rows.find((r) => /query string/i.test(r.cells[2])).row;
  const post = buffers.rows.find((r) => /post data/i.test(r.cells[2])).row;
  const sizeOf = (state, row) => shownGrid(state).rows.find((r) => r.row === row).cells[sizeCol - 1];
  const postBefore = sizeOf(await consoleState(), post);
  const cell = (row) => `table.grid td[data-row="${row}"][data-col="${sizeCol}"]`;
  const drawsSize = (page, row, text) =>
    page.waitForFunction((sel, t) => document.querySelector(sel)?.textContent === t, { polling: 100 }, cell(row), text);
  // A types into the Query size cell and leaves its editor open.
  const typeQuery = async (text) => {
    await front(a);
    await clickDrawn(a, cell(query));
    await a.waitForSelector(`tr.current[data-row="${query}"] td.cell-current[data-col="${sizeCol}"]`);
    await a.keyboard.type(text);
    await a.waitForFunction((sel, t) => document.querySelector(sel + " input")?.value === t, { polling: 100 }, cell(query), text);
  };
  // The page's refusal line that names where the console went.
  const refusal = (page, shown) =>
    page.waitForFunction((t) => [...document.querySelectorAll("#errors .error")].map((d) => d.textContent).find((l) => l.includes(t)), { polling: 100 }, shown)
      .then((h) => h.jsonValue());

  // B clicks another cell: A's Enter still stores in the cell A typed in; B draws it.
  await typeQuery("5555");
  await front(b);
  await clickDrawn(b, cell(post));
  await b.waitForSelector(`tr.current[data-row="${post}"]`);
  await front(a);
  await a.keyboard.press("Enter");
  let state = await consoleReaches("Query 5555", (s) => sizeOf(s, query) === "5555");
  expect(sizeOf(state, post) === postBefore, "the other row keeps its size: " + sizeOf(state, post));
  await both((p) => drawsSize(p, query, "5555"));

  // B applies while A's editor is open: what B applied holds, and A's Enter lands in A's cell.
  await typeQuery("6000");
  await front(b);
  await clickDrawn(b, applyTool + ":not([disabled])");
  await b.waitForSelector(applyTool + "[disabled]");
  expect(section("web1-0.ini", "Buffers").Query === "1,5555", "B applied the first size: " + JSON.stringify(section("web1-0.ini", "Buffers")));
  await front(a);
  await a.keyboard.press("Enter");
  state = await consoleReaches("Query 6000", (s) => sizeOf(s, query) === "6000");
  await both((p) => draws(p, applyTool + ":not([disabled])"));

  // B shows another tab, then another site: A's Enter is refused, in A, and stores nothing.
  for (const [move, shown, back] of [
    [() => showTab(b, "Keywords", [b]), 'the tab "Keywords"', () => showTab(b, "Buffers")],
    [() => showNode(b, "Web2", [b]), 'the node "Shop', () => showNode(b, "Web1")],
  ]) {
    await typeQuery("7000");
    await move();
    await front(a);
    await a.keyboard.press("Enter");
    const said = await refusal(a, shown);
    expect(said.includes('"7000" was not stored') && said.includes(shown), "A is told where the console went: " + said);
    expect(!(await b.$("#errors .error")), "B is told nothing");
    await draws(a, shown.startsWith("the tab") ? '[data-tab="Keywords"].selected' : '[data-key="Web2"].selected');
    await back();
    await both((p) => drawsSize(p, query, "6000"));
  }
  state = await consoleState();
  expect(state.log.every((l) => !l.includes("7000")), "the refused value reached no row: " + JSON.stringify(state.log));
  await front(a);
  await clickDrawn(a, applyTool + ":not([disabled])");
  await a.waitForSelector(applyTool + "[disabled]");
  const applied = section("web1-0.ini", "Buffers");
  expect(applied.Query === "1,6000" && applied.PostQuery === undefined,
    "web1-0.ini holds the size where it was typed, and only there: " + JSON.stringify(applied));

  // B adds a keyword: only B opens an editor for it, and A draws the word once it is stored.
  await showTab(b, "Keywords");
  await front(b);
  await clickDrawn(b, '[data-tool="ID_VGRD_AddNewItem"]');
  await b.waitForFunction(() => document.activeElement?.matches('tr.addnew td[data-col="3"] input'));
  await b.keyboard.type("BWORD");
  expect(!(await a.$("table.grid td input:not([type=checkbox])")), "A opens no editor for B's Add");
  await b.keyboard.press("Enter");
  await a.waitForFunction(() => [...document.querySelectorAll("table.grid td")].some((td) => td.textContent === "BWORD"), { polling: 100 });
  await clickDrawn(b, applyTool + ":not([disabled])");
  await b.waitForSelector(applyTool + "[disabled]");

  // A types over a keyword; B deletes a row above it, which brings the next keyword to its
  // place: A's Enter is refused, in A, and A's word reaches no row.
  const addWord = async (page, word) => {
    await clickDrawn(page, '[data-tool="ID_VGRD_AddNewItem"]');
    await page.waitForFunction(() => document.activeElement?.matches('tr.addnew td[data-col="3"] input'));
    await page.keyboard.type(word);
    await page.keyboard.press("Enter");
    await consoleReaches(word + " stored", (s) => shownGrid(s).rows.some((r) => r.row !== -1 && r.cells[2] === word));
  };
  await addWord(b, "CWORD");
  await addWord(b, "DWORD");
  const wordRow = (s, word) => shownGrid(s).rows.find((r) => r.row !== -1 && r.cells[2] === word)?.row;
  state = await consoleState();
  const [bword, cword] = [wordRow(state, "BWORD"), wordRow(state, "CWORD")];
  expect(bword < cword && wordRow(state, "DWORD") === cword + 1, "the words are in the order added: " + JSON.stringify(shownGrid(state).rows));
  const keywordCell = (row) => `table.grid td[data-row="${row}"][data-col="3"]`;
  await front(a);
  await draws(a, keywordCell(cword));
  await clickDrawn(a, keywordCell(cword));
  await a.waitForSelector(`tr.current[data-row="${cword}"] td.cell-current[data-col="3"]`);
  await a.keyboard.type("AWORD");
  await a.waitForFunction((sel) => document.querySelector(sel + " input")?.value.endsWith("AWORD"), { polling: 100 }, keywordCell(cword));
  await front(b);
  await clickDrawn(b, keywordCell(bword));
  await b.waitForSelector(`tr.current[data-row="${bword}"]`);
  await clickDrawn(b, '[data-tool="ID_VGRD_DeleteItem"]:not([disabled])');
  await consoleReaches("BWORD deleted", (s) => wordRow(s, "BWORD") === undefined && wordRow(s, "DWORD") === cword);
  await front(a);
  await a.keyboard.press("Enter");
  const moved = await refusal(a, "another row as row " + cword);
  expect(moved.includes("AWORD") && moved.includes("was not stored"), "A is told its row moved: " + moved);
  state = await consoleState();
  expect(wordRow(state, "CWORD") === bword && wordRow(state, "DWORD") === cword &&
    shownGrid(state).rows.every((r) => !r.cells.some((c) => c.includes("AWORD"))),
  "A's word reached no row: " + JSON.stringify(shownGrid(state).rows));
  await front(b);
  await clickDrawn(b, applyTool + ":not([disabled])");
  await b.waitForSelector(applyTool + "[disabled]");
  const words = Object.values(section("web1-0.ini", "Keywords"));
  expect(words.some((v) => v.endsWith(",CWORD")) && words.some((v) => v.endsWith(",DWORD")) &&
    !words.some((v) => v.includes("AWORD") || v.endsWith(",BWORD")),
  "web1-0.ini holds the keywords as B left them: " + JSON.stringify(words));
  await b.close();
  await showTab(a, "Buffers", [a]);

  // A refused value: while its message is read the row shows the stored size and the tabs mark
  // Buffers, whose rows are shown; OK then shows the tab clicked. Nothing is written.
  await typeQuery("1O24");
  await clickDrawn(a, '[data-tab="Keywords"]');
  await a.waitForSelector('[data-dialog="message"]');
  const during = await a.evaluate((sel) => ({
    size: document.querySelector(sel)?.textContent,
    tab: document.querySelector("[data-tabs] button.selected")?.textContent,
  }), cell(query));
  expect(during.size === "6000" && during.tab === "Buffers", "the message is read over the stored row: " + JSON.stringify(during));
  await answerMessage(a, "ok");
  await a.waitForSelector('[data-tab="Keywords"].selected');
  expect(section("web1-0.ini", "Buffers").Query === "1,6000", "the refused size is not written");

  // One click on Apply ends the Add and applies the new row.
  await clickDrawn(a, '[data-tool="ID_VGRD_AddNewItem"]');
  await a.waitForFunction(() => document.activeElement?.matches('tr.addnew td[data-col="3"] input'));
  await a.keyboard.type("ONECLICKWORD");
  expect(await a.$(applyTool + "[disabled]"), "Apply is disabled while the row is added");
  await a.click(applyTool);
  for (let i = 0; !Object.values(section("web1-0.ini", "Keywords")).some((v) => v.endsWith(",ONECLICKWORD")); ++i) {
    expect(i < 600, "one click on Apply writes the added word: " + JSON.stringify(section("web1-0.ini", "Keywords")));
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await a.waitForSelector(applyTool + "[disabled]");

  // The outline by keys alone: Tab reaches it, arrows open Web1 and reach its scripts folder,
  // Enter selects it, Ctrl + the menu key asks the folder's file-existence question.
  const focused = () => a.evaluate(() => document.activeElement?.dataset.treeitem ?? null);
  await a.evaluate(() => document.activeElement?.blur());
  for (let i = 0; (await focused()) === null; ++i) {
    expect(i < 40, "Tab reaches the outline");
    await a.keyboard.press("Tab");
  }
  const folder = "Web1\x7fscripts";
  const goTo = async (key) => {
    for (let i = 0; (await focused()) !== key; ++i) {
      expect(i < 20, "the arrows reach " + JSON.stringify(key) + ", not " + JSON.stringify(await focused()));
      await a.keyboard.press("ArrowDown");
    }
  };
  await goTo("Web1");
  await a.keyboard.press("ArrowRight"); // opens Web1
  await a.waitForSelector('[data-treeitem="Web1"][aria-expanded="true"]');
  await goTo(folder);
  await a.keyboard.press("Enter");
  await a.waitForFunction((key) => document.querySelector(".node.selected")?.dataset.key === key, {}, folder);
  expect((await focused()) === folder, "the selected folder keeps the keyboard");
  await a.keyboard.down("Control");
  await a.keyboard.press("ContextMenu");
  await a.keyboard.up("Control");
  await a.waitForSelector('[data-dialog="message"] [data-answer="no"]');
  const question = await a.$eval('[data-dialog="message"] p', (p) => p.textContent);
  expect(question.includes("/scripts"), "Ctrl + the menu key asks the folder's question: " + question);
  // The question takes the keyboard: Tab to No, Enter; the outline has the keyboard again.
  await a.waitForFunction(() => document.activeElement?.dataset.answer === "yes");
  await a.keyboard.press("Tab");
  await a.keyboard.press("Enter");
  await a.waitForFunction(() => !document.querySelector('[data-dialog="message"]'));
  await a.waitForFunction((key) => document.activeElement?.dataset.treeitem === key, {}, folder);
  // Left goes back to the site, Shift+F10 gives its plain right click: the securing menu.
  await a.keyboard.press("ArrowLeft");
  expect((await focused()) === "Web1", "Left goes up to the site");
  await a.keyboard.down("Shift");
  await a.keyboard.press("F10");
  await a.keyboard.up("Shift");
  await a.waitForSelector('[data-dialog="menu"] [data-menu]');
  await clickDrawn(a, '[data-dialog="menu"] [data-answer="cancel"]');
  console.log("two pages test passed");
} catch (e) {
  const state = await consoleState().catch(() => ({}));
  const grid = state.widgets && shownGrid(state);
  console.error("console state at the failure: " + JSON.stringify({
    dialogs: state.dialogs, errors: state.errors, log: state.log,
    tools: (state.tools || []).map((t) => t.id + (t.enabled ? "" : " (disabled)")),
    grid: grid && { row: grid.row, col: grid.col, pending: grid.pending },
  }));
  throw e;
} finally {
  if (browser) await browser.close();
  await stop(host);
}
