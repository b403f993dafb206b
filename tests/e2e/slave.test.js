// Slave mode against a master played by the test.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { ScriptedMaster, baseConfig, scenario, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

const value = (page, id) => page.$eval(`#${id}`, (el) => el.value);

describe("slave view", { timeout: 180_000 }, () => {
  test("the slave follows the master's timing, shows it in the form and notices silence", async (t) => {
    const master = await ScriptedMaster.open({ intervalMs: 1000, missed: 2 });
    const config = baseConfig({
      mode: "slave",
      intervalSeconds: 5,
      missedBeats: 3,
      slave: { masterHost: "127.0.0.1", masterPort: master.port, id: "pc-test" },
    });
    try {
      await scenario(t, browser, { config }, async (s) => {
        assert.equal(await s.isHidden("#intervalSyncHint"), true);
        await s.page.click("#toggleBtn");
        await s.waitToast("Überwachung gestartet (Slave)", "success");
        await s.waitText("#pill", "Slave läuft");
        await s.waitText("#slaveState", "Verbunden");
        assert.equal(await s.isHidden("#slavePanel"), false);
        assert.equal(await s.isHidden("#masterPanel"), true);
        assert.match(await s.page.getAttribute("#slaveLink", "class"), /\bonline\b/);
        await s.waitText("#slaveStateDetail", /^Antwort (gerade eben|vor \d+ s) · Timeout 2 s · Intervall vom Master$/);
        assert.match(await s.text("#slaveMaster"), new RegExp(`127\\.0\\.0\\.1.*${master.port}|127\\.0\\.0\\.1`));
        assert.match(await s.text("#slaveCounts"), /^[1-9]\d* \/ [1-9]\d*$/);
        assert.match(await s.text("#slaveRTT"), /^(<1 ms|\d+ ms)$/);
        assert.match(await s.text("#slaveMasterBoot"), /^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$/);
        assert.ok(master.heartbeats.every((m) => m.id === "pc-test"));

        // The form shows the dictated timing with its hint.
        await until(async () => (await value(s.page, "interval")) === "1", "interval 1 in the form");
        assert.equal(await value(s.page, "missed"), "2");
        assert.equal(await s.isHidden("#intervalSyncHint"), false);

        // While the interval field has the focus it is left alone.
        await s.page.focus("#interval");
        master.intervalMs = 2000;
        master.missed = 3;
        await until(async () => (await value(s.page, "missed")) === "3", "missed 3 in the form");
        await s.waitForPolls(2);
        assert.equal(await value(s.page, "interval"), "1");
        await s.page.locator("#interval").blur();
        await until(async () => (await value(s.page, "interval")) === "2", "interval 2 once the field is left");

        master.answering = false;
        await s.waitText("#slaveState", "Keine Antwort", 30_000);
        assert.match(await s.text("#slaveStateDetail"), /^Seit \d+ s keine Antwort · Timeout 6 s · Intervall vom Master$/);
        assert.match(await s.page.getAttribute("#slaveLink", "class"), /\boffline\b/);
      });
    } finally {
      await master.close();
    }
  });
});
