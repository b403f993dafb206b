// The event log: text only, a steady scroll position, and "Leeren".
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { FakeSlave, baseConfig, freeUdpPort, scenario, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

// One heartbeat from each address: every stranger is logged once.
async function strangers(port, addresses, id = "fremd") {
  for (const address of addresses) {
    const slave = await FakeSlave.open(address, { masterPort: port, id });
    await slave.beat();
    await slave.close();
  }
}

const logView = (page) =>
  page.$eval("#logList", (el) => ({
    entries: el.querySelectorAll(".log-entry").length,
    top: el.scrollTop,
    atBottom: el.scrollHeight - el.scrollTop - el.clientHeight <= 2,
    scrollable: el.scrollHeight > el.clientHeight,
  }));

describe("event log", { timeout: 180_000 }, () => {
  test("a message holding markup shows as text; the list keeps its scroll position; Leeren empties it", async (t) => {
    const port = await freeUdpPort();
    const config = baseConfig({ autoStart: true, master: { listenPort: port, slaves: ["127.0.0.2"] } });
    await scenario(t, browser, { config }, async (s) => {
      await s.waitText("#pill", "Master läuft");
      const markup = '<img src="x" onerror="window.__injected = 1"><b>fett</b>';
      await strangers(port, ["127.0.1.1"], markup);
      const line = await until(
        () => s.page.$$eval("#logList .log-msg", (els) => els.map((el) => el.textContent).find((t) => t.includes("fett"))),
        "the stranger's log line"
      );
      assert.ok(line.includes(markup), line);
      assert.equal(await s.page.$$eval("#logList img, #logList b", (els) => els.length), 0);
      assert.equal(await s.page.evaluate(() => window.__injected), undefined);
      const level = await s.page.$eval("#logList .log-entry:last-child", (el) => el.className);
      assert.match(level, /\bwarn\b/);

      // Enough lines to scroll, then the reader scrolls up to read an old one.
      const many = Array.from({ length: 30 }, (_, i) => `127.0.1.${i + 2}`);
      await strangers(port, many);
      await until(async () => (await logView(s.page)).entries >= 31, "31 log lines");
      let view = await logView(s.page);
      assert.ok(view.scrollable && view.atBottom, `a list near its end follows new lines: ${JSON.stringify(view)}`);

      await s.page.$eval("#logList", (el) => {
        el.scrollTop = 40;
      });
      await s.waitForPolls(2);
      assert.equal((await logView(s.page)).top, 40);
      const before = (await logView(s.page)).entries;
      await strangers(port, ["127.0.1.99"]);
      await until(async () => (await logView(s.page)).entries > before, "a new log line");
      view = await logView(s.page);
      assert.equal(view.top, 40, "a new line does not pull a reader away from where they are");

      await s.page.click("#clearLogBtn");
      await s.waitText("#logList", "Noch keine Ereignisse.");
      assert.ok(s.actions().some((r) => r.method === "DELETE" && r.path === "/api/logs"));
      await s.waitForPolls(2);
      assert.equal(await s.text("#logList"), "Noch keine Ereignisse.");
    });
  });
});
