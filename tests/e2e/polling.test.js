// Polling: hidden pages, slow answers, broken answers and a program that goes away.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { baseConfig, freeUdpPort, scenario, sleep, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

// Headless chromium always reports a visible page, so the test plays the browser's part.
function setHidden(page, hidden) {
  return page.evaluate((value) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (value ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

describe("polling", { timeout: 180_000 }, () => {
  test("a hidden page sends no requests; showing it again polls", async (t) => {
    await scenario(t, browser, { config: baseConfig() }, async (s) => {
      await s.waitForPolls(1);
      await setHidden(s.page, true);
      await sleep(300); // a poll already under way may still finish
      const sent = s.requests.length;
      await sleep(3500);
      assert.equal(s.requests.length, sent, "requests while hidden");
      await setHidden(s.page, false);
      await until(() => s.requests.length > sent, "a poll after showing the page");
    });
  });

  test("a poll does not start while the previous one is open", async (t) => {
    await scenario(t, browser, { config: baseConfig() }, async (s) => {
      let release;
      const gate = new Promise((resolve) => {
        release = resolve;
      });
      let held = 0;
      await s.page.route("**/api/state", async (route) => {
        held += 1;
        if (held === 1) await gate;
        await route.continue();
      });
      await until(() => held === 1, "a poll to be held");
      await sleep(3500);
      assert.equal(held, 1, "polls started while one was open");
      release();
      await until(() => held >= 2, "polling to go on after the answer");
      assert.equal(await s.text("#pill"), "Gestoppt");
    });
  });

  test("a renderer that fails is logged as a bug, not shown as a lost connection", async (t) => {
    await scenario(t, browser, { config: baseConfig() }, async (s) => {
      let broken = 0;
      await s.page.route("**/api/state", async (route) => {
        const response = await route.fetch();
        const state = await response.json();
        state.running = true;
        state.master = { listenPort: 7777, intervalMs: 5000, timeoutMs: 15000, peers: [null] };
        broken += 1;
        await route.fulfill({ response, json: state });
      });
      await until(() => broken >= 3, "three broken states");
      await s.waitText("#pill", "Master läuft");
      assert.ok(s.consoleErrors.length > 0, "the failure reaches the console");
      assert.notEqual(await s.text("#pill"), "Nicht erreichbar");
      assert.equal(await s.isHidden("#toast"), true);
      await s.page.unroute("**/api/state");
      await until(async () => (await s.text("#pill")) === "Gestoppt", "the page to recover");
    });
  });

  test("the program gone shows Nicht erreichbar, and the page comes back by itself", async (t) => {
    const port = await freeUdpPort();
    const config = baseConfig({ autoStart: true, master: { listenPort: port } });
    await scenario(t, browser, { config }, async (s, program) => {
      await s.waitText("#pill", "Master läuft");
      await s.page.fill("#slaves", "127.0.0.40");
      const webPort = program.port;
      await program.stop();
      await s.waitText("#pill", "Nicht erreichbar");
      assert.match(await s.page.getAttribute("#pill", "class"), /\bstopped\b/);
      assert.equal(await s.isHidden("#toast"), true, "polls do not toast");
      assert.equal(await s.isHidden("#masterPanel"), false, "the views keep the last state");

      await until(async () => {
        try {
          await program.start(webPort);
          return true;
        } catch {
          return false; // the port may take a moment to be free again
        }
      }, "the program to start again on the same port", 30_000);
      await s.waitText("#pill", "Master läuft");
      assert.equal(await s.page.$eval("#slaves", (el) => el.value), "127.0.0.40", "unsaved edits survive");
    });
  });
});
