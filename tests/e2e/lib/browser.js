// Debian's chromium driven by playwright-core: one browser per test file, a fresh context per test.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const artifactsDir = process.env.E2E_ARTIFACTS || path.resolve(here, "../artifacts");

// The flags keep chromium off the network: this machine allows loopback only.
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// Waits until check() gives a truthy value; the description names the condition on timeout.
export async function until(check, description, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${description} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const READS = new Set(["/api/state", "/api/history", "/api/availability", "/api/access"]);

// One page in a fresh context, with the API requests it makes and the errors it logs.
export class PageSession {
  static async open(browser, { width = 1280, height = 900 } = {}) {
    const session = new PageSession();
    session.context = await browser.newContext({ viewport: { width, height }, locale: "de-DE" });
    session.page = await session.context.newPage();
    session.page.setDefaultTimeout(20_000);
    session.requests = [];
    session.finished = [];
    session.consoleErrors = [];
    session.pageErrors = [];
    const { page } = session;
    page.on("request", (req) => {
      if (new URL(req.url()).pathname.startsWith("/api/")) {
        session.requests.push({ method: req.method(), path: new URL(req.url()).pathname, at: Date.now() });
      }
    });
    const done = (req) => {
      if (new URL(req.url()).pathname.startsWith("/api/")) {
        session.finished.push({ method: req.method(), path: new URL(req.url()).pathname, at: Date.now() });
      }
    };
    page.on("requestfinished", done);
    page.on("requestfailed", done);
    page.on("console", (msg) => {
      if (msg.type() === "error") session.consoleErrors.push(msg.text());
    });
    page.on("pageerror", (err) => session.pageErrors.push(err.message));
    return session;
  }

  // API requests other than the reads that follow the state poll (the state, the history when
  // the log shows a change, the access settings when they changed): what the page sent on its
  // own account.
  actions() {
    return this.requests.filter((r) => !(r.method === "GET" && READS.has(r.path)));
  }

  polls() {
    return this.finished.filter((r) => r.method === "GET" && r.path === "/api/state").length;
  }

  // Waits for n more finished state polls: the page had n chances to redraw.
  async waitForPolls(n = 2) {
    const target = this.polls() + n;
    await until(() => this.polls() >= target, `${n} more state polls`);
  }

  async text(selector) {
    return (await this.page.locator(selector).textContent())?.trim();
  }

  async waitText(selector, expected, timeoutMs) {
    await until(
      async () => {
        const text = await this.text(selector);
        return expected instanceof RegExp ? expected.test(text) : text === expected;
      },
      `${selector} to read ${expected}`,
      timeoutMs
    );
  }

  async waitToast(expected, kind) {
    await until(
      async () => {
        const info = await this.page.evaluate(() => {
          const el = document.getElementById("toast");
          return { text: el.textContent, cls: el.className };
        });
        return info.text === expected && (!kind || info.cls.split(" ").includes(kind)) && !info.cls.includes("hidden");
      },
      `toast "${expected}"${kind ? ` (${kind})` : ""}`
    );
  }

  async isHidden(selector) {
    return this.page.locator(selector).evaluate((el) => el.classList.contains("hidden") || el.offsetParent === null);
  }

  async close() {
    await this.context.close();
  }
}

function slug(text) {
  return text.replace(/[^A-Za-z0-9äöüÄÖÜß_-]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 80);
}

// Runs one test body; on failure leaves a screenshot and the program's output beside the error.
export async function withPage(t, browser, program, body, viewport) {
  const session = await PageSession.open(browser, viewport);
  try {
    await body(session);
  } catch (err) {
    fs.mkdirSync(artifactsDir, { recursive: true });
    const shot = path.join(artifactsDir, `${slug(t.name)}.png`);
    try {
      await session.page.screenshot({ path: shot, fullPage: true });
      err.message += `\n  screenshot: ${shot}`;
    } catch (shotErr) {
      err.message += `\n  (no screenshot: ${shotErr.message})`;
    }
    if (program) {
      const logPath = path.join(artifactsDir, `${slug(t.name)}.log`);
      fs.writeFileSync(logPath, program.output);
      err.message += `\n  program output: ${logPath}`;
    }
    if (session.consoleErrors.length) err.message += `\n  console errors: ${session.consoleErrors.join(" | ")}`;
    throw err;
  } finally {
    await session.close();
  }
}
