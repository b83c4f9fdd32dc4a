// What the page tests share: a program that serves its page on a loopback port and prints
// the address as its first line, the system's headless Chromium (puppeteer-core from this
// folder), and stopping the program before its files are removed.
import { spawn } from "node:child_process";
import path from "node:path";
import puppeteer from "puppeteer-core";

export function expect(condition, message) {
  if (!condition) {
    console.error("FAIL: " + message);
    process.exitCode = 1;
    throw new Error(message);
  }
}

// Starts the program; its process and the address it serves, once printed.
export async function serve(program, args, env) {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (c) => {
      out += c;
      if (out.includes("\n")) resolve(out.split("\n")[0].trim());
    });
    child.on("exit", () => reject(new Error(path.basename(program) + " ended before it served: " + out)));
  });
  return { child, url };
}

// The system's Chromium, headless, with its profile in `profile`.
export function launchChromium(profile) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", `--user-data-dir=${profile}`],
  });
}

// Ends the program (SIGTERM) and waits up to 10 s: it still writes its files while it stops.
export async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  await Promise.race([gone, new Promise((resolve) => setTimeout(resolve, 10000))]);
}

// Clicks `selector` once it is drawn; a click on an element the page has just drawn again is
// tried once more on the new one.
export async function clickDrawn(page, selector, options = {}) {
  for (let attempt = 0; ; ++attempt) {
    try {
      await page.waitForSelector(selector);
      return await page.click(selector, options);
    } catch (e) {
      if (attempt >= 3 || !/detached|not clickable/.test(String(e))) throw e;
    }
  }
}

// A new tab of `browser` at `url`, `width` × `height` pixels.
export async function openPage(browser, url, width, height) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  page.setDefaultTimeout(60000); // sanitizer builds beside other tests draw slowly
  await page.goto(url);
  return page;
}

// A right click on `selector` with the Ctrl key held (`ctrl`), as a person gives it.
export async function rightClick(page, selector, { ctrl = false } = {}) {
  await page.waitForSelector(selector);
  if (ctrl) await page.keyboard.down("Control");
  try {
    await clickDrawn(page, selector, { button: "right" });
  } finally {
    if (ctrl) await page.keyboard.up("Control");
  }
}

// Answers the open message box with `answer` ("yes", "no" or "ok") and waits until it is gone.
export async function answerMessage(page, answer) {
  await clickDrawn(page, `[data-dialog="message"] [data-answer="${answer}"]`);
  await page.waitForFunction(() => !document.querySelector('[data-dialog="message"]'));
}

// The selector of an outline node's label by its key (a folder's key holds DEL characters).
export const nodeSelector = (key) => `.node[data-key="${key.replace(/\x7f/g, "\\7f ")}"]`;
