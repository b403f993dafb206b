// A running master with slaves played from loopback addresses.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { FakeSlave, baseConfig, freeUdpPort, peerRow, peerRows, scenario, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

async function masterConfig(extra = {}) {
  const port = await freeUdpPort();
  return baseConfig({
    intervalSeconds: 2,
    missedBeats: 3,
    master: { listenPort: port, slaves: ["127.0.0.2", "127.0.0.3"] },
    ...extra,
  });
}

describe("master view", { timeout: 180_000 }, () => {
  test("peers: online, ausstehend then offline, ignoriert; the alarm switch goes from an to aus", async (t) => {
    const config = await masterConfig();
    const port = config.master.listenPort;
    const known = await FakeSlave.open("127.0.0.2", { masterPort: port, id: "pc-a" });
    const stranger = await FakeSlave.open("127.0.0.9", { masterPort: port, id: "fremd" });
    try {
      await scenario(t, browser, { config }, async (s, program) => {
        await s.page.click("#toggleBtn");
        await s.waitToast("Überwachung gestartet (Master)", "success");
        // The silent slave is listed from the start, before any alarm can fire.
        const silent = await until(() => peerRow(s.page, "127.0.0.3"), "the row of the silent slave");
        assert.equal(silent.status, "ausstehend");
        assert.equal(silent.lastBeat, "noch nie");
        assert.equal(silent.lastBoot, "–");

        known.beatEvery(500);
        stranger.beatEvery(500);
        await until(async () => (await peerRow(s.page, "127.0.0.2"))?.status === "online", "pc-a online");
        const a = await peerRow(s.page, "127.0.0.2");
        assert.equal(a.name, "pc-a");
        assert.equal(a.alarm, "an");
        assert.equal(a.checked, true);
        assert.equal(a.peerKey, "127.0.0.2");
        assert.match(a.lastBoot, /^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$/);

        const x = await until(() => peerRow(s.page, "127.0.0.9"), "the stranger's row");
        assert.equal(x.status, "ignoriert unbekannt");
        assert.equal(x.badge, true);
        assert.equal(x.alarm, "–");
        assert.equal(x.peerKey, null);

        await until(async () => (await peerRow(s.page, "127.0.0.3"))?.status === "offline", "the silent slave offline");
        assert.equal(await s.isHidden("#peerEmpty"), true);

        await s.page.click('#peerRows input[data-peer="127.0.0.2"]');
        await s.waitToast("Alarme für 127.0.0.2 deaktiviert", "success");
        assert.equal((await peerRow(s.page, "127.0.0.2")).alarm, "aus");
        assert.deepEqual(program.readConfig().master.disabledAlerts, ["127.0.0.2"]);
        // A clean form picks up the new list; the switch stays off through later polls.
        await s.waitForPolls(2);
        const after = await peerRow(s.page, "127.0.0.2");
        assert.equal(after.alarm, "aus");
        assert.equal(after.checked, false);
        assert.deepEqual(s.actions().filter((r) => r.path === "/api/config"), [], "the switch saves nothing itself");
      });
    } finally {
      await known.close();
      await stranger.close();
    }
  });

  test("the per-second redraw leaves selections and focus alone", async (t) => {
    const config = await masterConfig({ autoStart: true });
    const known = await FakeSlave.open("127.0.0.2", { masterPort: config.master.listenPort, id: "pc-a" });
    known.beatEvery(400);
    try {
      await scenario(t, browser, { config }, async (s) => {
        await s.waitText("#pill", "Master läuft");
        await until(async () => (await peerRow(s.page, "127.0.0.2"))?.status === "online", "pc-a online");

        // Select one address of "Slaves senden an", as a user would before copying it.
        const chip = await s.page.evaluate(() => {
          const el = document.querySelector("#listenTargets .chip");
          const range = document.createRange();
          range.selectNodeContents(el);
          getSelection().removeAllRanges();
          getSelection().addRange(range);
          return el.textContent;
        });
        await s.waitForPolls(3);
        assert.equal(await s.page.evaluate(() => getSelection().toString()), chip);

        // A keyboard user on the alarm switch keeps the focus while the rows update.
        await s.page.focus('#peerRows input[data-peer="127.0.0.2"]');
        await s.waitForPolls(3);
        assert.equal(await s.page.evaluate(() => document.activeElement?.dataset?.peer), "127.0.0.2");
        await s.page.keyboard.press("Space");
        await s.waitToast("Alarme für 127.0.0.2 deaktiviert", "success");
        await s.waitForPolls(2);
        assert.equal(await s.page.evaluate(() => document.activeElement?.dataset?.peer), "127.0.0.2");
        assert.equal((await peerRows(s.page)).find((r) => r.addr === "127.0.0.2").alarm, "aus");
      });
    } finally {
      await known.close();
    }
  });
});
