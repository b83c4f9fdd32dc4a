// vg-console's page: draws the JSON state and posts the person's actions as script steps.
"use strict";
(() => {
  const token = new URLSearchParams(location.search).get("token") || "";
  const q = (path) => path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token);
  // A served document gets the token as its path's first segment: its relative links inherit it.
  const under = (path) => "/" + encodeURIComponent(token) + path;
  let state = null;
  let revision = null;
  // This page (not its tab: a reload is a new page), as it names itself to the program.
  const pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  // {grid, row, col, value, typed} while a grid cell is being typed into (`typed`: the person
  // typed or pasted into it, so that its text goes to the console as typed).
  let editing = null;

  // A word of a step, quoted so that blanks and quotes survive.
  const word = (s) => '"' + String(s).replace(/\\/g, "\\\\").replace(/"/g, '\\"') + '"';

  // The person's steps reach the console in the order given: the end of an edit before the
  // click that ended it, a cell's row before what is typed there. Answers to a dialog go at
  // once, as the step that opened the dialog waits for them.
  // `refused` words a refusal for the person (null: said by the step's line; false: not said).
  let queue = Promise.resolve();
  function step(line, refused = null) {
    if (/^(answer|menu) /.test(line)) return post(line, refused);
    const run = queue.then(() => post(line, refused));
    queue = run.catch(() => null);
    return run;
  }

  let sent = 0; // steps this page has sent, and of them those answered
  let answered = 0;
  async function post(line, refused) {
    ++sent;
    const res = await fetch(q("/step"), { method: "POST", body: line }).catch(() => null);
    ++answered;
    const out = res ? await res.json().catch(() => ({ ok: false, error: "no answer" })) : { ok: false, error: "no answer" };
    // A refusal stays on the page until the next step goes through.
    if (!out.ok && refused !== false) showError(refused ? refused(out.error) : line + ": " + out.error);
    else if (out.ok) document.querySelectorAll("#errors .error").forEach((e) => e.remove());
    return out;
  }

  function showError(text) {
    const div = document.createElement("div");
    div.className = "error";
    div.textContent = text;
    document.getElementById("errors").prepend(div);
  }

  // A text whose stored bytes are not UTF-8 comes as its windows-1252 reading, named in
  // `not_utf8` by its JSON pointer with those bytes: it is drawn with a mark whose tip names them.
  let foreign = new WeakMap(); // the object or array holding such texts -> {key: bytes}
  function readForeign() {
    foreign = new WeakMap();
    for (const [pointer, bytes] of Object.entries(state.not_utf8 || {})) {
      const tokens = pointer.split("/").slice(1).map((t) => t.replace(/~1/g, "/").replace(/~0/g, "~"));
      const key = tokens.pop();
      let holder = state;
      for (const t of tokens) holder = holder && typeof holder === "object" ? holder[t] : undefined;
      if (!holder || typeof holder !== "object") continue;
      if (!foreign.has(holder)) foreign.set(holder, {});
      foreign.get(holder)[key] = bytes;
    }
  }
  function markForeign(e, holder, key) {
    const bytes = holder && foreign.has(holder) ? foreign.get(holder)[key] : undefined;
    if (bytes === undefined) return e;
    e.classList.add("not-utf8");
    e.title = "Not UTF-8: the bytes " + bytes + " are shown as windows-1252";
    return e;
  }

  // A caption without its access-key marks ("&Next >" reads "Next >", "&&" one "&").
  const label = (caption) => String(caption).replace(/&(.)/g, "$1");

  const el = (tag, props = {}, ...children) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(props)) {
      if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
      else if (k === "dataset") Object.assign(e.dataset, v);
      else if (v !== undefined && v !== null) e[k] = v;
    }
    for (const c of children) if (c !== null && c !== undefined) e.append(c);
    return e;
  };

  // A toggle (a tool with a second picture) shows that picture, pressed, while it is checked;
  // any other tool is a command and never looks pressed.
  function drawTools() {
    const nav = document.getElementById("tools");
    nav.replaceChildren(
      ...state.tools.map((t) => {
        const on = t.checked && t.image2 > 0;
        return el("button", {
          title: t.tip || t.id,
          disabled: !t.enabled,
          className: on ? "checked" : "",
          dataset: { tool: t.id },
          onclick: () => step("tool " + word(t.id)),
        },
          t.text_only ? null : el("img", { src: q("/image?n=" + (on ? t.image2 : t.image)), alt: "", width: 16, height: 16, onerror: (ev) => ev.target.remove() }),
          t.caption || t.id.replace(/^ID_(?:[A-Z]+_)?/, ""));
      })
    );
  }

  // The outline's pictures, drawn here by what the control says each one shows.
  const globe = '<circle cx="7" cy="8" r="5.5" fill="#6fa8dc" stroke="#1c4587"/><path d="M1.5 8h11M7 2.5c-3 3-3 8 0 11M7 2.5c3 3 3 8 0 11" fill="none" stroke="#1c4587"/>';
  const folder = '<path d="M1 4h5l1.5 1.5H15V13H1z" fill="#f1c232" stroke="#7f6000"/>';
  const glyphs = {
    computer: '<rect x="1.5" y="2.5" width="13" height="9" fill="#cfe2f3" stroke="#333"/><path d="M5 14.5h6M8 11.5v3" stroke="#333"/>',
    folder,
    "virtual directory": folder + '<circle cx="11" cy="10.5" r="3.5" fill="#6fa8dc" stroke="#1c4587"/>',
    "web site": globe,
    "secured site": globe + '<rect x="9" y="9" width="6.5" height="6" fill="#38761d" stroke="#274e13"/><path d="M10.5 9V7.5a1.8 1.8 0 0 1 3.5 0V9" fill="none" stroke="#274e13" stroke-width="1.4"/>',
    "unsecured site": globe + '<path d="M9.5 9.5l5.5 5.5M15 9.5l-5.5 5.5" stroke="#cc0000" stroke-width="2"/>',
    "all web sites": '<g transform="translate(3 -1) scale(.8)">' + globe + "</g>" + '<g transform="translate(0 3) scale(.8)">' + globe + "</g>",
  };
  function nodePicture(n) {
    const name = (state.outline.pictures || [])[n.image - 1];
    if (name === undefined) return null;
    const box = el("span", { className: "picture", title: name, dataset: { picture: name } });
    box.innerHTML = '<svg viewBox="0 0 16 16" width="16" height="16">' +
      (glyphs[name] || '<rect x="2.5" y="2.5" width="11" height="11" fill="#ddd" stroke="#666"/>') + "</svg>";
    return box;
  }

  // The buttons held down with a click, as the control's Shift argument counts them.
  const keys = (ev) => (ev.shiftKey ? 1 : 0) | (ev.ctrlKey ? 2 : 0) | (ev.altKey ? 4 : 0);

  // The outline is a tree for the keyboard too: one node takes Tab (the one last moved to, at
  // first the selected one), arrows move between the nodes shown and open or fold them, Enter
  // or Space selects, the menu key or Shift+F10 gives the node's right click (with Ctrl held,
  // its Ctrl + right click).
  let treeFocus = null; // the key of the node that takes Tab

  // The nodes shown, in order, each with its parent.
  function shownNodes() {
    const out = [];
    const walk = (nodes, parent) => {
      for (const n of nodes) {
        out.push({ n, parent });
        if (n.expanded) walk(n.children, n);
      }
    };
    walk(state.outline.nodes, null);
    return out;
  }

  function focusNode(key) {
    treeFocus = key;
    for (const item of document.querySelectorAll("#outline [role=treeitem]")) {
      const mine = item.dataset.treeitem === key;
      item.tabIndex = mine ? 0 : -1;
      if (mine) item.focus();
    }
  }

  function treeKey(ev) {
    const item = ev.target.closest && ev.target.closest("[role=treeitem]");
    if (!item) return;
    const nodes = shownNodes();
    const i = nodes.findIndex((x) => x.n.key === item.dataset.treeitem);
    if (i < 0) return;
    const { n, parent } = nodes[i];
    const menu = ev.key === "ContextMenu" || (ev.key === "F10" && ev.shiftKey);
    const handled = () => {
      ev.preventDefault();
      ev.stopPropagation();
    };
    if (ev.key === "ArrowDown" && i + 1 < nodes.length) focusNode(nodes[i + 1].n.key);
    else if (ev.key === "ArrowUp" && i > 0) focusNode(nodes[i - 1].n.key);
    else if (ev.key === "Home") focusNode(nodes[0].n.key);
    else if (ev.key === "End") focusNode(nodes[nodes.length - 1].n.key);
    else if (ev.key === "ArrowRight" && n.children.length > 0)
      n.expanded ? focusNode(n.children[0].key) : step("expand " + word(n.key));
    else if (ev.key === "ArrowLeft" && n.expanded && n.children.length > 0) step("collapse " + word(n.key));
    else if (ev.key === "ArrowLeft" && parent) focusNode(parent.key);
    else if (ev.key === "Enter" || ev.key === " ") step("select " + word(n.key));
    // The Shift of Shift+F10 names the key, not a button held with the click.
    else if (menu) step("rightclick " + word(n.key) + " " + (keys(ev) & ~(ev.key === "F10" ? 1 : 0)));
    else if (!["ArrowDown", "ArrowUp", "ArrowLeft", "ArrowRight"].includes(ev.key)) return;
    handled();
  }

  function drawNode(n, level = 1) {
    const hasChildren = n.children.length > 0;
    const twisty = el("span", {
      className: "twisty",
      textContent: hasChildren ? (n.expanded ? "\u25be" : "\u25b8") : "",
      dataset: { twisty: n.key },
      onclick: () => hasChildren && step((n.expanded ? "collapse " : "expand ") + word(n.key)),
    });
    const label = markForeign(el("span", {
      className: "node" + (state.outline.selected === n.key ? " selected" : ""),
      textContent: n.text || n.key,
      dataset: { key: n.key },
      onclick: () => step("select " + word(n.key)),
      oncontextmenu: (ev) => {
        ev.preventDefault();
        // A menu asked from the keyboard (button -1) is the tree's keys' to give.
        if (ev.button !== -1) step("rightclick " + word(n.key) + " " + keys(ev));
      },
    }), n, n.text ? "text" : "key");
    const selected = state.outline.selected === n.key;
    const li = el("li", {
      role: "treeitem",
      tabIndex: n.key === treeFocus ? 0 : -1,
      dataset: { treeitem: n.key },
      onfocus: (ev) => {
        if (ev.target === li) treeFocus = n.key;
      },
    }, twisty, nodePicture(n), label);
    li.setAttribute("aria-level", level);
    li.setAttribute("aria-selected", selected);
    if (hasChildren) li.setAttribute("aria-expanded", n.expanded);
    if (hasChildren && n.expanded) li.append(el("ul", { role: "group" }, ...n.children.map((c) => drawNode(c, level + 1))));
    return li;
  }

  // Once started, the node the control selected is brought into view: its folded parents
  // open as a person would open them.
  let revealed = false;
  async function revealSelected() {
    if (revealed || !state.started || !state.outline.selected) return;
    revealed = true;
    const path = [];
    const find = (nodes) => nodes.some((n) => (n.key === state.outline.selected || find(n.children)) && path.unshift(n));
    find(state.outline.nodes);
    for (const n of path.slice(0, -1)) if (!n.expanded) await step("expand " + word(n.key));
  }

  function drawOutline() {
    const box = document.getElementById("outline");
    box.hidden = !state.outline.shown;
    // The node that takes Tab stays while it is shown; else the selected one, else the first.
    const shown = shownNodes().map((x) => x.n.key);
    if (!shown.includes(treeFocus)) treeFocus = shown.includes(state.outline.selected) ? state.outline.selected : shown[0] ?? null;
    const hadFocus = box.contains(document.activeElement);
    const tree = el("ul", { role: "tree", onkeydown: treeKey }, ...state.outline.nodes.map((n) => drawNode(n)));
    tree.setAttribute("aria-label", "Outline");
    box.replaceChildren(tree);
    if (hadFocus && treeFocus !== null) focusNode(treeFocus);
  }

  // Where the shown node's inherited rows come from, in the outline's words: a folder's site
  // (and All Web Sites above it), a site's All Web Sites.
  function inheritedFrom() {
    const path = [];
    const find = (nodes) => nodes.some((n) => (n.key === state.outline.selected || find(n.children)) && path.unshift(n));
    find(state.outline.nodes);
    const all = state.outline.nodes.flatMap((n) => [n, ...n.children]).find((n) => n.key.toLowerCase() === "allwebs");
    const name = (n) => '"' + (n.text || n.key) + '"';
    const above = path.slice(1, -1).reverse().map(name); // below the outline's root, nearest first
    if (all && all.key !== state.outline.selected) above.push(name(all));
    return above.length ? above.join(", then ") : "a policy above this one";
  }

  // A list of numbers breaks only after a comma, never inside a number.
  const numberList = /^[\d\s-]*,[\d\s,-]*$/;
  function cellText(td, value) {
    if (!numberList.test(value)) return (td.textContent = value);
    td.classList.add("numbers");
    value.split(",").forEach((part, i) => td.append(...(i ? [",", el("wbr")] : []), part));
  }

  function drawGrid(g) {
    const table = el("table", { className: "grid", tabIndex: 0, dataset: { grid: g.name } });
    const head = el("tr", {}, ...g.columns.filter((c) => c.visible).map((c) => el("th", { textContent: c.caption || c.key })));
    table.append(head);
    // Rows drawn in the Inherited style say so, and where to change them.
    const inherited = (r) => r.style === "Inherited" || Object.values(r.cell_styles || {}).includes("Inherited");
    const from = g.rows.some(inherited) ? inheritedFrom() : "";
    const legend = from && "Grey rows are inherited from " + from + ": select that node in the outline to change them there.";
    if (legend) table.append(el("caption", { className: "legend", textContent: legend }));
    for (const r of g.rows) {
      // The add-new line holds no row until Add gives it its values: till then it shows none
      // (an empty check box would be drawn ticked, unlike the row Add then stores).
      const blank = r.row === -1 && (!r.current || r.cells.every((c) => !c));
      const tr = el("tr", {
        className: [r.current ? "current" : "", r.editing ? "editing" : "", r.row === -1 ? "addnew" : "", inherited(r) ? "inherited" : ""].join(" "),
        title: inherited(r) ? legend : undefined,
        dataset: { row: r.row },
      });
      g.columns.forEach((c, i) => {
        if (!c.visible) return;
        const col = i + 1;
        const style = (r.cell_styles && r.cell_styles[col]) || r.style;
        const td = el("td", { dataset: { row: r.row, col } });
        if (style && g.styles[style]) td.style.color = g.styles[style];
        if (r.current && g.col === col) td.classList.add("cell-current");
        const value = r.cells[i] || "";
        if (editing && editing.grid === g.name && editing.row === r.row && editing.col === col) {
          const ed = editing;
          const input = el("input", { value: ed.value });
          ed.input = input;
          input.addEventListener("input", () => {
            ed.value = input.value;
            ed.typed = true;
          });
          input.addEventListener("keydown", (ev) => {
            ev.stopPropagation(); // the table's own keys must not see the editor's
            gridKey(ev, g.name, true);
          });
          // Leaving the cell ends its edit (a click elsewhere ends it first, see below);
          // the page redrawing itself or the window losing the focus does not.
          input.addEventListener("blur", () => {
            if (!redrawing && editing === ed && document.hasFocus()) endEdit();
          });
          td.append(input);
        } else if (c.check && !blank) {
          const box = el("input", { type: "checkbox", checked: value === "" ? !!g.empty_check_ticked : value !== "0" && value !== "False" });
          box.addEventListener("click", (ev) => {
            ev.preventDefault();
            cellStep(cellAddress(g.name, r.row, col, r.cells), "toggle");
          });
          td.append(box);
        } else {
          cellText(td, value);
          markForeign(td, r.cells, i);
          if (c.button) td.append(el("button", { textContent: "\u2026", onclick: () => cellStep(cellAddress(g.name, r.row, col, r.cells), "cellbutton") }));
        }
        td.addEventListener("click", (ev) => {
          if (editing && editing.input && editing.input.contains(ev.target)) return; // a click inside the editor
          if (!editing) table.focus();
          clicked = moveTo(g.name, r.row, col);
        });
        td.addEventListener("dblclick", async (ev) => {
          if (editing && editing.input && editing.input.contains(ev.target)) return;
          await clicked;
          const now = await currentCell(g.name, r.row, col);
          if (!now || editing || !editableCell(now, col)) return;
          startEdit(g.name, r.row, col, now.rows.find((x) => x.row === r.row).cells[col - 1] || "", false);
        });
        tr.append(td);
      });
      table.append(tr);
    }
    table.addEventListener("keydown", (ev) => gridKey(ev, g.name, false));
    // Text pasted on a cell is typed into it.
    table.addEventListener("paste", (ev) => {
      if (editing) return;
      const text = ev.clipboardData ? ev.clipboardData.getData("text") : "";
      const at = aimedCell(g.name);
      if (!text || !at || !at.editable || at.column.check) return;
      ev.preventDefault();
      startEdit(g.name, at.row, at.col, text, true);
    });
    return table;
  }

  // The cell the person aims at: set by a click or an arrow at once, before the console has
  // moved there, so that keys typed straight after go to that cell.
  let aim = null; // {grid, row, col, moving}
  let clicked = Promise.resolve();
  async function moveTo(name, row, col) {
    // While an earlier move is on its way the state may not show it yet: this one is sent whole.
    const unsure = aim && aim.grid === name && aim.moving;
    const mine = (aim = { grid: name, row, col, moving: true });
    const known = gridNamed(name);
    if (!known) return;
    // Both go into the queue now, ahead of any key typed next.
    const moves = [];
    if (unsure || known.row !== row) moves.push(step("row " + row));
    if (unsure || known.col !== col) moves.push(step("col " + col));
    await Promise.all(moves);
    mine.moving = false;
  }
  // The next state shows the console's own cell again.
  function settleAim() {
    if (!aim) return;
    const g = gridNamed(aim.grid);
    if (!g || !aim.moving || (g.row === aim.row && g.col === aim.col)) aim = null;
  }

  const gridNamed = (name) => state && state.widgets.find((w) => w.type === "grid" && w.name === name);

  // A grid step names the cell it is for, as this page shows it: node, tab, grid, row, column.
  // The console carries it out there or refuses it when it no longer shows that cell (another
  // page moved it), so that nothing lands in a cell the person did not type into.
  function cellAddress(grid, row, col, cells) {
    const tabs = state.widgets.find((w) => (w.type === "tabs" || w.type === "tabstrip") && w.visible);
    const tab = tabs ? tabs.selected : 0;
    const shown = tabs && tabs.tabs[tab - 1];
    const caption = typeof shown === "string" ? shown : shown ? shown.caption : "";
    const g = gridNamed(grid);
    const column = g && g.columns[col - 1];
    // An entry row goes with its cells as drawn (`cells`) or as the state has them: the console
    // refuses the step when another page's delete or add has brought another row to its place.
    const showing = row === -1 ? null : cells || (g && g.rows.find((r) => r.row === row)?.cells);
    return {
      at:
        "at " + word(state.outline.selected || "") + " " + tab + " " + word(grid) + " " + row + " " + col +
        (showing ? " showing " + showing.length + " " + showing.map(word).join(" ") : ""),
      // The cell in the person's words: "Buffers, row 3, Size".
      name: [caption, row === -1 ? "new row" : "row " + row, column ? column.caption || column.key : "column " + col].filter((x) => x).join(", "),
    };
  }
  // The step for a cell, and what the page says when the console refuses it.
  function cellStep(cell, verb, value) {
    const typed = value !== undefined;
    const refused = (error) => (typed ? '"' + value + '" was not stored in ' : verb + " refused in ") + cell.name + ": " + error;
    return step(cell.at + " " + verb + (typed ? " " + word(value) : ""), refused);
  }

  // The cell keys go to, with what the console says of it (`editable` only once it is the
  // console's current cell); null when the grid has no current row.
  function aimedCell(name) {
    const g = gridNamed(name);
    if (!g) return null;
    const row = aim && aim.grid === name ? aim.row : g.row;
    const col = aim && aim.grid === name ? aim.col : g.col;
    const r = g.rows.find((x) => x.row === row);
    const column = g.columns[col - 1];
    if (!r || !column) return null;
    const known = g.row === row && g.col === col;
    return { g, row, col, r, column, editable: g.enabled && column.visible && (!known || column.editable) };
  }

  // A cell takes typing where the console lets it: an enabled grid, a visible, editable column
  // that is not a check box.
  const editableCell = (g, col) => g.enabled && g.columns[col - 1] && g.columns[col - 1].visible && g.columns[col - 1].editable && !g.columns[col - 1].check;

  // The grid once the console shows (row, col) as its current cell; null when it does not
  // come to show it.
  function currentCell(name, row, col) {
    return new Promise((resolve) => {
      const check = () => {
        const g = gridNamed(name);
        if (g && g.row === row && g.col === col) return finish(g);
        if (!aim || aim.grid !== name || aim.row !== row || aim.col !== col) return finish(null);
      };
      const timer = setTimeout(() => finish(null), 5000);
      const finish = (g) => {
        clearTimeout(timer);
        waiters.delete(check);
        resolve(g);
      };
      waiters.add(check);
      check();
    });
  }
  const waiters = new Set();

  // Each grid's last seen `edit_cell`: the editor opens when the control asks anew.
  // Only the page whose step asked for it opens it: one that has a step on its way or answered
  // since the grid last asked for none. Another page on the same console opens none.
  const editAsked = {};
  const answeredWhenUnasked = {};
  function openAskedEdit() {
    let opened = false;
    for (const g of state.widgets) {
      if (g.type !== "grid") continue;
      const asked = g.visible && g.edit_cell;
      const column = g.columns[g.col - 1];
      const row = g.rows.find((r) => r.row === g.row);
      if (!asked) answeredWhenUnasked[g.name] = answered;
      const mine = sent > (answeredWhenUnasked[g.name] ?? -1);
      if (asked && mine && !editAsked[g.name] && !editing && column && column.visible && !column.check && row) {
        editing = { grid: g.name, row: g.row, col: g.col, value: row.cells[g.col - 1] || "", typed: false, cell: cellAddress(g.name, g.row, g.col) };
        opened = true;
      }
      editAsked[g.name] = asked;
    }
    return opened;
  }

  // The editor is drawn and takes the keyboard at once: what is typed next goes into it.
  function startEdit(grid, row, col, value, typed) {
    editing = { grid, row, col, value, typed, cell: cellAddress(grid, row, col) };
    drawWidgets();
    focusEditor();
  }
  function focusEditor() {
    const input = editing && editing.input;
    if (!input || !input.isConnected || document.activeElement === input) return;
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
  }

  // Ends the open edit as the console's grid ends a row edit: what was typed is sent, the row
  // edit committed (or refused, with the console's message), then the console's state drawn.
  // The steps of the click that ended it follow these.
  function endEdit() {
    const ed = editing;
    if (!ed) return;
    editing = null;
    const done = commitEdit(ed);
    redraw();
    done.then(() => redraw());
  }

  // What was typed goes with the commit, in one step: no other page's step comes between them.
  const commitEdit = (ed) => (ed.typed ? cellStep(ed.cell, "commit", ed.value) : cellStep(ed.cell, "commit"));

  // The widgets as the console's state has them, now.
  function redraw() {
    delete drawn.widgets;
    draw();
  }

  // A press anywhere but in the editor ends the edit before the click lands. A tool that the
  // edit kept disabled (Apply while a row is added) is run once the edit has ended, as one
  // click: the console runs it after the commit, if the commit enabled it.
  let toolPressed = null;
  addEventListener("pointerdown", (ev) => {
    pressed = true;
    const tool = ev.target.closest && ev.target.closest("button[data-tool]");
    toolPressed = editing && tool && tool.disabled ? tool.dataset.tool : null;
    if (editing && !(editing.input && editing.input.contains(ev.target))) endEdit();
  }, true);
  addEventListener("pointerup", (ev) => {
    const tool = toolPressed;
    toolPressed = null;
    // (The tool bar may have been drawn again meanwhile: the tool is known by its id.)
    const under = ev.target.closest && ev.target.closest("button[data-tool]");
    if (tool && ev.button === 0 && under && under.dataset.tool === tool) step("tool " + word(tool), false);
  }, true);
  // While a button is held the widgets stay as drawn, so that the click lands on the element
  // pressed; they follow the state once the click has been handled.
  let pressed = false;
  const released = () => {
    if (!pressed) return;
    pressed = false;
    setTimeout(() => draw(), 0);
  };
  addEventListener("pointerup", released, true);
  addEventListener("pointercancel", released, true);
  addEventListener("blur", released);

  // The control's widgets. Frames of the control are drawn where the control placed them
  // (twips), each with its caption; a widget that stands in a frame is drawn inside it, and
  // not at all while that frame is hidden. A label shows through only where no chart covers it.
  const px = (twips) => Math.round((twips || 0) / 15);
  const place = (e, w) => Object.assign(e.style, { left: px(w.left) + "px", top: px(w.top) + "px", width: px(w.width) + "px" });
  function drawWidgets() {
    const surface = el("div", { className: "panels" });
    const frames = new Map();
    const hidden = new Set();
    const covered = new Set(state.widgets.filter((w) => w.type === "chart" && w.visible && w.container).map((w) => w.container));
    const top = [];
    let bottom = 0;
    for (const w of state.widgets) {
      if (w.container && hidden.has(w.container)) {
        hidden.add(w.name);
        continue;
      }
      const inFrame = w.container && frames.has(w.container);
      let e = null;
      if (w.type === "widget" && w.class === "Frame") {
        if (w.visible === false) {
          hidden.add(w.name);
          continue;
        }
        e = el("div", { className: "panel", dataset: { panel: w.name } }, markForeign(el("div", { className: "caption", textContent: label(w.caption || "") }), w, "caption"));
        place(e, w);
        e.style.height = px(w.height) + "px";
        bottom = Math.max(bottom, px(w.top) + px(w.height));
        frames.set(w.name, e);
        if (!w.container) {
          // The control's own surface holds its frames, in the place of the first.
          if (!top.includes(surface)) top.push(surface);
          surface.append(e);
          continue;
        }
      } else if (w.type === "widget" && w.class === "Label") {
        if (w.visible !== false && w.caption && !covered.has(w.container)) {
          e = markForeign(el("div", { className: "panel-text", textContent: label(w.caption), dataset: { label: w.name } }), w, "caption");
          if (inFrame) place(e, w);
        }
      } else {
        e = drawWidget(w);
        if (e && inFrame) place(e, w);
      }
      if (!e) continue;
      if (inFrame) frames.get(w.container).append(e);
      else top.push(e);
    }
    surface.style.height = bottom + "px";
    // The grid that has the keyboard keeps it when drawn again.
    const active = document.activeElement;
    const keep = active && active.matches && active.matches("table.grid") ? active.dataset.grid : null;
    redrawing = true;
    try {
      document.getElementById("widgets").replaceChildren(...top);
      drawHints();
    } finally {
      redrawing = false;
    }
    focusEditor();
    // A grid whose edit ended by a key keeps the keyboard too.
    const again = refocus || keep;
    if (again && !editing) {
      const table = document.querySelector('table.grid[data-grid="' + CSS.escape(again) + '"]');
      if (table) table.focus();
    }
    refocus = null;
  }

  // A text box the control laid over a grid cell (a hint over the add-new line) shows its text
  // in that cell while the box is visible and the cell holds nothing of its own.
  function drawHints() {
    for (const t of state.widgets) {
      if (t.type !== "textbox" || !t.visible || !t.over || !t.text) continue;
      const cell = document.querySelector(
        `table[data-grid="${CSS.escape(t.over.grid)}"] td[data-row="${t.over.row}"][data-col="${t.over.col}"]`);
      if (!cell || cell.querySelector("input") || cell.firstChild?.nodeType === Node.TEXT_NODE) continue;
      cell.prepend(el("span", { className: "hint", textContent: t.text, dataset: { hint: t.name } }));
    }
  }
  let redrawing = false;
  let refocus = null; // the grid to give the keyboard back to

  // A control that lets the console size it (its frames say so) gets the area the page has
  // for it, again whenever the window changes.
  let sized = "";
  function fitControl() {
    const box = document.querySelector("#widgets > .panels");
    // While a dialog is open the control takes no other step: the size follows once it closes.
    if (!state || !state.started || !box || state.dialogs.length > 0) return;
    const surface = document.getElementById("surface");
    const detail = document.getElementById("detail");
    const style = getComputedStyle(surface);
    let height = surface.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    if (!detail.hidden) height -= detail.offsetHeight + parseFloat(style.rowGap || 0);
    // Whatever else the control shows keeps its room.
    height -= document.getElementById("widgets").scrollHeight - box.offsetHeight;
    const width = box.clientWidth;
    const size = Math.floor(width) + " " + Math.floor(height);
    if (width <= 0 || height <= 0 || size === sized) return;
    sized = size;
    step("resize " + size);
  }
  addEventListener("resize", fitControl);

  // Arrows move, Enter commits, Esc drops the edit, typing starts one where the cell takes it.
  async function gridKey(ev, name, inEditor) {
    if (ev.key === "Enter") {
      ev.preventDefault();
      const ed = editing;
      editing = null;
      refocus = name;
      redraw(); // the keys that follow go to the grid, not to the editor that was
      const cell = inEditor && ed ? null : aimedCell(name);
      if (inEditor && ed) await commitEdit(ed);
      else if (cell) await cellStep(cellAddress(name, cell.row, cell.col), "commit");
      return redraw();
    }
    if (ev.key === "Escape") {
      ev.preventDefault();
      const ed = editing;
      const at = aimedCell(name);
      const cell = inEditor && ed ? ed.cell : at && cellAddress(name, at.row, at.col);
      editing = null;
      refocus = name;
      redraw();
      await (cell ? cellStep(cell, "escape") : step("escape"));
      return redraw();
    }
    if (inEditor) return;
    const at = aimedCell(name);
    if (!at) return; // no current row: nothing to move from or type into
    const rows = at.g.rows.map((r) => r.row);
    const i = rows.indexOf(at.row);
    const move = (row, col) => {
      ev.preventDefault();
      moveTo(name, row, col);
    };
    if (ev.key === "ArrowDown" && i + 1 < rows.length) move(rows[i + 1], at.col);
    else if (ev.key === "ArrowUp" && i > 0) move(rows[i - 1], at.col);
    else if (ev.key === "ArrowRight" && at.col < at.g.columns.length) move(at.row, at.col + 1);
    else if (ev.key === "ArrowLeft" && at.col > 1) move(at.row, at.col - 1);
    else if (ev.key === "F2" || (ev.key.length === 1 && !ev.ctrlKey && !ev.metaKey && !ev.altKey)) {
      ev.preventDefault();
      if (!at.editable) return; // a read-only cell takes no typing
      if (at.column.check) return cellStep(cellAddress(name, at.row, at.col), "toggle");
      startEdit(name, at.row, at.col, ev.key === "F2" ? "" : ev.key, ev.key !== "F2");
    }
  }

  function drawWidget(w) {
    if (w.type === "tabs" || w.type === "tabstrip") {
      if (!w.visible) return null;
      const tabs = w.type === "tabs" ? w.tabs : w.tabs.map((c) => ({ caption: c, enabled: true }));
      return el(
        "div",
        { className: "tabs", dataset: { tabs: w.name } },
        ...tabs.map((t, i) =>
          markForeign(el("button", {
            textContent: t.caption,
            disabled: !t.enabled,
            className: w.selected === i + 1 ? "selected" : "",
            dataset: { tab: t.caption },
            onclick: () => step("tab " + (i + 1)),
          }), w.type === "tabs" ? t : w.tabs, w.type === "tabs" ? "caption" : i)
        )
      );
    }
    if (w.type === "grid") return w.visible ? drawGrid(w) : null;
    if (w.type === "chart" && w.visible && w.svg) {
      const box = el("div", { className: "chart", dataset: { chart: w.index } });
      box.innerHTML = w.svg; // drawn by the console itself
      return box;
    }
    // A program that serves the shown file itself names it in `src`.
    if (w.type === "browser" && w.visible) return el("iframe", { src: w.src ? under(w.src) : w.url, title: w.name, sandbox: "" });
    if (w.type === "picture" && w.visible && w.src) return el("img", { src: q(w.src), alt: "", dataset: { picture: w.name } });
    return null;
  }

  // A text box of a dialog: what is typed reaches the control as it would by keystrokes, once
  // the typing pauses (and at once when the box is left), so buttons that depend on it follow.
  function typedBox(c, answer) {
    const input = markForeign(el("input", { value: c.text, disabled: !c.enabled, dataset: { control: c.name } }), c, "text");
    let sent = c.text;
    let timer = null;
    const send = () => {
      clearTimeout(timer);
      if (input.value === sent) return;
      sent = input.value;
      answer("set " + c.name + "=" + input.value);
    };
    input.addEventListener("input", () => {
      clearTimeout(timer);
      timer = setTimeout(send, 300);
    });
    input.addEventListener("change", send);
    return input;
  }

  // Dialogs are drawn afresh when their state changes: the box being typed into keeps its
  // focus, its text and its caret.
  // A dialog asked from the outline by its keys takes the keyboard at its first button, and
  // gives it back to the outline as it closes.
  let fromOutline = false;
  function drawDialogs() {
    const active = document.activeElement;
    const keep = active && active.matches && active.matches("#dialogs input[data-control]")
      ? { control: active.dataset.control, value: active.value, start: active.selectionStart, end: active.selectionEnd }
      : null;
    const box = document.getElementById("dialogs");
    const opening = state.dialogs.length > 0 && !box.querySelector(".dialog");
    if (opening) fromOutline = !!(active && active.closest && active.closest("#outline"));
    box.replaceChildren(...state.dialogs.map(drawDialog));
    if (fromOutline && state.dialogs.length === 0) {
      fromOutline = false;
      if (treeFocus !== null) focusNode(treeFocus);
    } else if (fromOutline && opening) {
      box.querySelector(".dialog button:not([disabled])")?.focus();
    }
    if (!keep) return;
    const again = document.querySelector('#dialogs input[data-control="' + CSS.escape(keep.control) + '"]');
    if (!again || again.disabled) return;
    again.value = keep.value;
    again.focus();
    again.setSelectionRange(keep.start, keep.end);
  }

  function drawDialog(d) {
    const buttons = el("div", { className: "buttons" });
    const body = el("div", { className: "body" });
    const answer = (a) => step("answer " + a);
    let title = d.title || d.caption || d.kind;
    if (d.kind === "message") {
      body.append(markForeign(el("p", { textContent: d.text }), d, "text"));
      const names = d.buttons === "yesno" ? ["yes", "no"] : ["ok"];
      for (const n of names)
        buttons.append(el("button", { textContent: n.toUpperCase(), dataset: { answer: n }, onclick: () => answer(n) }));
    } else if (d.kind === "menu") {
      title = "Menu";
      body.classList.add("menu");
      for (const i of d.items)
        body.append(
          el("button", { textContent: i.caption, disabled: !i.enabled, dataset: { menu: i.caption }, onclick: () => step("menu " + word(i.caption)) })
        );
      buttons.append(el("button", { textContent: "Cancel", dataset: { answer: "cancel" }, onclick: () => answer("cancel") }));
    } else if (d.kind === "form") {
      // A window that holds pages shows them above its controls.
      for (const w of d.widgets || []) body.append(drawWidget(w) || "");
      const textual = (c) => c && (c.type === "textbox" || c.type === "drivelist" || c.type === "dirlist");
      const button = (c) => el("button", { textContent: label(c.caption), disabled: !c.enabled, dataset: { control: c.name }, onclick: () => answer("click " + c.name) });
      const beside = new Set();
      d.controls.forEach((c, i) => {
        const next = d.controls[i + 1];
        // A label ending in ":" names the box after it, as it stands beside it on the form.
        if (c.type === "label" && textual(next) && /:\s*$/.test(c.caption)) return;
        if (c.type === "label" || c.type === "frame") body.append(markForeign(el("div", { textContent: c.caption }), c, "caption"));
        else if (textual(c)) {
          const before = d.controls[i - 1];
          const named = before && before.type === "label" && /:\s*$/.test(before.caption) ? before.caption : "";
          const caption = c.caption || named || { drivelist: "Drive:", dirlist: "Folder:" }[c.type] || "";
          const box = el("label", {}, label(caption), " ", typedBox(c, answer));
          // The button that follows a named box in its frame is that box's own (its Browse): it
          // stands on the box's row, and the box is as wide as the folder it holds.
          if (!named || !next || next.type !== "button" || !next.container || next.container !== c.container) {
            body.append(box);
            return;
          }
          const input = box.querySelector("input");
          const fit = () => (input.size = Math.max(40, input.value.length + 2));
          fit();
          input.addEventListener("input", fit);
          beside.add(next.name);
          body.append(el("div", { className: "path-row" }, box, button(next)));
        }
        else if (c.type === "checkbox" || c.type === "option")
          body.append(
            el("label", {},
              el("input", { type: c.type === "checkbox" ? "checkbox" : "radio", checked: c.value !== 0, disabled: !c.enabled, onclick: (ev) => { ev.preventDefault(); answer("click " + c.name); } }),
              " " + label(c.caption))
          );
        else if (c.type === "button" && !beside.has(c.name)) buttons.append(button(c));
      });
    } else {
      const input = markForeign(el("input", { value: d.init_dir || d.start || "", size: 40 }), d, d.init_dir ? "init_dir" : "start");
      body.append(el("div", { textContent: d.filter || "" }), input);
      buttons.append(
        el("button", { textContent: d.kind === "folder" ? "Choose" : "Open", dataset: { answer: "file" }, onclick: () => answer("file " + word(input.value)) }),
        el("button", { textContent: "Cancel", dataset: { answer: "cancel" }, onclick: () => answer("cancel") })
      );
    }
    return el("div", { className: "backdrop" }, el("div", { className: "dialog", dataset: { dialog: d.kind } }, el("h2", { textContent: title }), body, buttons));
  }

  // Each part is drawn again only when its own state changed, so that the elements the
  // person points at stay in place.
  const drawn = {};
  function changed(part, value) {
    const text = JSON.stringify([value, state.not_utf8]); // a mark may change where the text does not
    if (drawn[part] === text) return false;
    drawn[part] = text;
    return true;
  }

  function draw(force = false) {
    if (!state || ended) return;
    if (state.ended) return showEnded();
    if (force) for (const k of Object.keys(drawn)) delete drawn[k];
    document.body.classList.toggle("wait", state.cursor === "wait");
    // A program that is nothing but its window (the wizard) shows no empty frame around it.
    document.getElementById("tools").hidden = state.tools.length === 0;
    const framed = state.outline.shown || state.widgets.length > 0 || !!state.detail.file;
    document.querySelector("main").hidden = !framed;
    document.body.classList.toggle("window-only", !framed);
    document.getElementById("title").textContent = state.title || state.control;
    // The status label tells how start-up goes; once the control has started it says nothing more.
    document.getElementById("status").textContent = state.started ? "" : state.status;
    if (changed("tools", state.tools)) drawTools();
    if (changed("outline", state.outline)) drawOutline();
    revealSelected();
    // An open cell editor keeps its element while the person types; a cell the control
    // opened for typing (as Add does) gets the editor and the keyboard. While a button is
    // held, what it pressed stays in place.
    // An editor opened on a cell before the console showed it read-only goes.
    const shown = editing && gridNamed(editing.grid);
    if (shown && shown.row === editing.row && shown.col === editing.col && !editableCell(shown, editing.col)) {
      editing = null;
      delete drawn.widgets;
    }
    if (pressed) {
      // drawn again once released
    } else if (openAskedEdit()) {
      changed("widgets", state.widgets);
      drawWidgets();
    } else if (!editing && changed("widgets", state.widgets)) drawWidgets();
    const detail = document.getElementById("detail");
    // A control that needs or asked for no detail pane leaves its room to the widgets.
    detail.hidden = state.detail.shown === false || (state.use && state.use.detail === 0);
    fitControl();
    const src = state.detail.file ? q("/detail") + "&file=" + encodeURIComponent(state.detail.file) : "about:blank";
    if (detail.dataset.src !== src) {
      detail.dataset.src = src;
      detail.src = src;
    }
    document.getElementById("log").textContent = state.log.join("\n");
    if (changed("errors", state.errors)) {
      const errors = document.getElementById("errors");
      errors.querySelectorAll(".control-error").forEach((e) => e.remove());
      state.errors.forEach((e, i) => errors.append(markForeign(el("div", { className: "control-error", textContent: e }), state.errors, i)));
    }
    if (changed("notes", state.notes || [])) {
      const errors = document.getElementById("errors");
      errors.querySelectorAll(".note").forEach((e) => e.remove());
      for (const n of state.notes || []) errors.append(el("div", { className: "note", textContent: n }));
    }
    if (changed("dialogs", state.dialogs)) drawDialogs();
    document.body.dataset.revision = revision;
  }

  // Once the program has ended (Close, or the wizard after Finish or Cancel) the page says so, and
  // nothing on it takes a click any more. The window is named as its title bar named it.
  let ended = false;
  function showEnded() {
    if (ended) return;
    ended = true;
    document.body.classList.add("ended");
    for (const e of document.querySelectorAll("button, input, select, iframe")) e.disabled = true;
    document.getElementById("status").textContent = "";
    const name = state ? state.title || state.control : "";
    document.getElementById("dialogs").replaceChildren(
      el("div", { className: "backdrop" }, el("div", { className: "dialog", dataset: { dialog: "ended" } },
        el("h2", { textContent: name || "Veyrguard console" }),
        el("div", { className: "body" }, el("p", { textContent: (name || "This program") + " has ended; this tab can be closed." }))))
    );
  }

  async function poll() {
    let failures = 0;
    while (!ended) {
      try {
        const res = await fetch(q("/state?page=" + pageId + (revision === null ? "" : "&since=" + revision)));
        if (!res.ok) throw new Error("status " + res.status);
        revision = res.headers.get("X-State-Revision");
        state = await res.json();
        readForeign();
        failures = 0;
        settleAim();
        for (const check of [...waiters]) check();
        draw();
      } catch (e) {
        // A program that no longer answers has ended (a page that never reached it keeps trying).
        if (state && ++failures >= 3) return showEnded();
        await new Promise((r) => setTimeout(r, 1000));
      }
    }
  }

  document.getElementById("close").addEventListener("click", async () => {
    await fetch(q("/quit"), { method: "POST" }).catch(() => null);
    showEnded();
  });
  // A program whose window closes with its tab is told that this page goes. A reload goes too,
  // but its new page asks for state at once, and that keeps the program; so each page names itself.
  addEventListener("pagehide", () => {
    if (state && state.quit_on_close) navigator.sendBeacon(q("/leave?page=" + pageId));
  });
  poll();
})();
