// The Verlauf section: a 24-hour strip per peer, availability figures and the latest changes,
// drawn from a history the program kept across its restarts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { axeProblems } from "./lib/axe.js";
import { artifactsDir, withPage } from "./lib/browser.js";
import { makeWorkDir, startProgram } from "./lib/program.js";
import { FakeSlave, baseConfig, freeUdpPort, openPage, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();
const H = 3600 * 1000;
const MIN = 60 * 1000;

// A day of history as an earlier run of the program left it, ending in a torn line (killed
// in the middle of a write).
function seedHistory(workDir, now) {
  const dir = path.join(workDir, "data", "Orvitane");
  fs.mkdirSync(dir, { recursive: true });
  const peer = (t, kind, name, addr, extra = {}) => ({ timeMs: t, kind, peer: name, addr, ...extra });
  const lines = [
    { timeMs: now - 26 * H, kind: "start", mode: "master" },
    peer(now - 26 * H + 1000, "first", "pc-a", "127.0.0.2"),
    peer(now - 26 * H + 2000, "first", "lager-pc", "127.0.0.3"),
    peer(now - 9 * H, "offline", "pc-a", "127.0.0.2"),
    peer(now - 9 * H + 40 * MIN, "online", "pc-a", "127.0.0.2", { outageMs: 40 * MIN }),
    peer(now - 5 * H, "offline", "lager-pc", "127.0.0.3"),
    peer(now - 4 * H, "reboot", "lager-pc", "127.0.0.3", { outageMs: H }),
    { timeMs: now - 2 * H, kind: "stop" },
  ];
  const text = lines.map((l) => JSON.stringify(l) + "\n").join("") + '{"timeMs":' + (now - H) + ',"kind":"off';
  fs.writeFileSync(path.join(dir, "history.jsonl"), text);
}

const peerBox = (addr) => `.history-peer[data-addr="${addr}"]`;

async function figures(page, addr) {
  return page.$$eval(`${peerBox(addr)} .avail div`, (divs) =>
    Object.fromEntries(divs.map((d) => [d.querySelector("dt").textContent, d.querySelector("dd").textContent]))
  );
}

describe("Verlauf", { timeout: 180_000 }, () => {
  test("strips, availability and the latest changes from a kept history; redrawn on change only", async (t) => {
    const now = Date.now();
    const workDir = makeWorkDir();
    seedHistory(workDir, now);
    const port = await freeUdpPort();
    const config = baseConfig({
      autoStart: true,
      intervalSeconds: 1,
      missedBeats: 3,
      master: { listenPort: port, slaves: ["127.0.0.2", "127.0.0.3"] },
    });
    const pcA = await FakeSlave.open("127.0.0.2", { masterPort: port, id: "pc-a" });
    const program = await startProgram(config, workDir);
    // At once, so that pc-a is heard before its timeout: its silence would be an outage.
    pcA.beatEvery(300);
    try {
      await withPage(t, browser(), program, async (s) => {
        await openPage(s, program);
        // The silent slave was heard before, so its silence now is an outage.
        await until(
          async () => (await s.page.textContent("#historyEvents li:first-child"))?.includes("lager-pc (127.0.0.3) nicht mehr erreichbar"),
          "lager-pc's new outage in the list"
        );
        assert.equal(await s.page.locator(".history-peer").count(), 2);
        assert.equal(await s.isHidden("#historyEmpty"), true);
        assert.match(await s.text("#logList"), /Verlauf: unvollständige letzte Zeile übersprungen/);

        // pc-a: known for 22 h of the last 24 (before: the day's edge; after: the stopped
        // watch), 40 min of it offline.
        const a = await figures(s.page, "127.0.0.2");
        assert.deepEqual(a, {
          "24 Stunden": "96,97 %",
          "7 Tage": "97,22 %",
          "30 Tage": "97,22 %",
          "Ausfälle (30 Tage)": "1 · längster 40 min",
        });
        assert.match(await s.text(`${peerBox("127.0.0.2")} .hp-state`), /^Online seit \d\d\.\d\d\. \d\d:\d\d:\d\d$/);
        const b = await figures(s.page, "127.0.0.3");
        assert.equal(b["Ausfälle (30 Tage)"], "2 · längster 1 h");
        assert.match(await s.text(`${peerBox("127.0.0.3")} .hp-state`), /^Offline seit /);

        const strip = await s.page.$$eval(`${peerBox("127.0.0.2")} .seg`, (els) => els.map((el) => el.className.split(" ")[1]));
        assert.deepEqual(strip.slice(0, 5), ["online", "offline", "online", "unknown", "online"]);
        const events = await s.page.$$eval("#historyEvents li", (lis) => lis.map((li) => li.lastElementChild.textContent));
        assert.ok(events.includes("pc-a (127.0.0.2) wieder erreichbar nach 40 min"), events.join(" | "));
        assert.ok(events.includes("lager-pc (127.0.0.3) neu gestartet (Ausfall 1 h)"), events.join(" | "));
        assert.ok(events.includes("Überwachung gestoppt"), events.join(" | "));

        // Focus shows the times of a piece, for the eye and for screen readers.
        const outage = s.page.locator(`${peerBox("127.0.0.2")} .seg.offline`);
        await outage.focus();
        const label = await outage.getAttribute("aria-label");
        assert.match(label, /^Offline: \d\d\.\d\d\. \d\d:\d\d:\d\d bis \d\d\.\d\d\. \d\d:\d\d:\d\d \(40 min\)$/);
        const shown = await outage.evaluate((el) => getComputedStyle(el, "::after").content);
        assert.equal(shown, JSON.stringify(label));
        assert.deepEqual(await axeProblems(s.page), [], "the Verlauf section");

        // Nothing changes: the history is not asked for again, the section stays as drawn.
        const reads = () => s.requests.filter((r) => r.path === "/api/availability").length;
        const before = reads();
        await s.page.$eval("#historyEvents", (el) => (el.firstElementChild.dataset.kept = "1"));
        await s.waitForPolls(4);
        assert.equal(reads(), before, "history read again without a change");
        assert.equal(await s.page.$eval("#historyEvents", (el) => el.firstElementChild.dataset.kept), "1");

        await s.page.locator("#historyCard").scrollIntoViewIfNeeded();
        await outage.focus(); // the screenshot shows a piece's times
        fs.mkdirSync(artifactsDir, { recursive: true });
        await s.page.screenshot({ path: path.join(artifactsDir, "history-1280x900.png") });
        await s.page.evaluate(() => document.activeElement?.blur());

        // A change: pc-a falls silent, and the section follows.
        pcA.stopBeating();
        await until(
          async () => /^Offline seit /.test(await s.text(`${peerBox("127.0.0.2")} .hp-state`)),
          "pc-a offline in the Verlauf"
        );
        assert.ok(reads() > before);
        assert.match(await s.text("#historyEvents li:first-child"), /pc-a \(127\.0\.0\.2\) nicht mehr erreichbar$/);
        assert.equal((await figures(s.page, "127.0.0.2"))["Ausfälle (30 Tage)"].split(" ")[0], "2");

        for (const width of [500, 1280]) {
          await s.page.setViewportSize({ width, height: 900 });
          await s.page.waitForTimeout(300);
          const { scroll, client } = await s.page.evaluate(() => ({
            scroll: document.documentElement.scrollWidth,
            client: document.documentElement.clientWidth,
          }));
          assert.ok(scroll <= client, `${width}px: page is ${scroll}px wide`);
        }
      });
    } finally {
      await pcA.close();
      await program.stop();
    }
  });

  test("an empty history says so", async (t) => {
    const program = await startProgram(baseConfig());
    try {
      await withPage(t, browser(), program, async (s) => {
        await openPage(s, program);
        await s.waitText("#historyEmpty", "Noch kein Verlauf aufgezeichnet.");
        assert.equal(await s.isHidden("#historyEmpty"), false);
        assert.equal(await s.page.locator(".history-peer").count(), 0);
      });
    } finally {
      await program.stop();
    }
  });
});
