// The settings against flapping in the alarm group: their defaults when the file leaves them
// out, saving (the file names only those that differ from their defaults) and loading again;
// and the badge of a peer that flaps, on a master's slave row and on a slave's link.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { axeProblems } from "./lib/axe.js";
import { FakeSlave, ScriptedMaster, baseConfig, freeUdpPort, peerRow, scenario, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

const FIELDS = ["recoverBeats", "flapLimit", "flapMinutes"];

const fieldValues = (page) =>
  page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).value])), FIELDS);

// The three settings of an alerts object, absent ones left out.
const flapSettings = (alerts) => Object.fromEntries(FIELDS.filter((key) => key in alerts).map((key) => [key, alerts[key]]));

describe("settings against flapping", { timeout: 180_000 }, () => {
  test("defaults, saving only what differs, and the form after a reload", async (t) => {
    await scenario(t, browser, { config: baseConfig() }, async (s, program) => {
      assert.deepEqual(await fieldValues(s.page), { recoverBeats: "1", flapLimit: "0", flapMinutes: "10" });
      assert.deepEqual(await axeProblems(s.page), [], "the alarm group with the new fields");

      // Each step fills the fields, saves, and must find the file and the reloaded form so.
      const steps = [
        { fill: { recoverBeats: "3", flapLimit: "4" }, file: { recoverBeats: 3, flapLimit: 4 }, shown: ["3", "4", "10"] },
        // An empty field sends the default, which the file leaves out again.
        { fill: { recoverBeats: "", flapLimit: "4", flapMinutes: "1440" }, file: { flapLimit: 4, flapMinutes: 1440 }, shown: ["1", "4", "1440"] },
        { fill: { recoverBeats: "100", flapLimit: "1000", flapMinutes: "1" }, file: { recoverBeats: 100, flapLimit: 1000, flapMinutes: 1 }, shown: ["100", "1000", "1"] },
        { fill: { recoverBeats: "1", flapLimit: "0", flapMinutes: "10" }, file: {}, shown: ["1", "0", "10"] },
      ];
      for (const step of steps) {
        for (const [id, value] of Object.entries(step.fill)) await s.page.fill(`#${id}`, value);
        await s.page.click("#saveBtn");
        await s.waitToast("Konfiguration gespeichert", "success");
        assert.deepEqual(flapSettings(program.readConfig().alerts), step.file, JSON.stringify(step.fill));
        const state = await program.api("GET", "/api/state");
        assert.deepEqual(flapSettings(state.config.alerts), step.file, "the state reports what the file holds");
        await s.page.reload();
        await s.waitText("#pill", "Gestoppt");
        assert.deepEqual(Object.values(await fieldValues(s.page)), step.shown, JSON.stringify(step.fill));
        await s.page.evaluate(() => document.getElementById("toast").classList.add("hidden"));
      }
    });
  });

  test("a file with the settings fills the form", async (t) => {
    const config = baseConfig({ alerts: { recoverBeats: 5, flapLimit: 6, flapMinutes: 30 } });
    await scenario(t, browser, { config }, async (s) => {
      assert.deepEqual(await fieldValues(s.page), { recoverBeats: "5", flapLimit: "6", flapMinutes: "30" });
      assert.deepEqual(s.actions(), []);
    });
  });
});

// "Flattert seit 16.12.2026 18:57:36", in this machine's time zone, which the browser shares.
function flapTitle(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, "0");
  const clock = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  return `Flattert seit ${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${clock}`;
}

const badgeTitle = (page, selector) => page.$eval(selector, (el) => el.getAttribute("title")).catch(() => null);

describe("the flattert badge", { timeout: 180_000 }, () => {
  test("a slave that comes and goes twice within the period flaps on the master's page", async (t) => {
    const port = await freeUdpPort();
    const config = baseConfig({
      autoStart: true,
      intervalSeconds: 1,
      missedBeats: 1,
      master: { listenPort: port, slaves: ["127.0.0.2", "127.0.0.3"] },
      alerts: { flapLimit: 1, flapMinutes: 1 },
    });
    const flapper = await FakeSlave.open("127.0.0.2", { masterPort: port, id: "pc-a" });
    const steady = await FakeSlave.open("127.0.0.3", { masterPort: port, id: "pc-b" });
    steady.beatEvery(300);
    try {
      await scenario(t, browser, { config }, async (s, program) => {
        const status = async (addr) => (await peerRow(s.page, addr))?.status || "";
        // Online, silent, online again: two changes, one more than the limit.
        for (const phase of ["online", "offline", "online"]) {
          if (phase === "online") flapper.beatEvery(300);
          else flapper.stopBeating();
          await until(async () => (await status("127.0.0.2")).startsWith(phase), `pc-a ${phase}`);
        }
        flapper.stopBeating();
        const flapping = await until(async () => (await program.api("GET", "/api/state")).flapping, "a flapping peer in the state");
        assert.equal(flapping.length, 1);
        assert.equal(flapping[0].peer, "127.0.0.2");
        const title = flapTitle(flapping[0].sinceMs);
        await until(async () => (await badgeTitle(s.page, '#peerRows tr[data-addr="127.0.0.2"] .badge.flap')) === title, "the badge");
        assert.match(await status("127.0.0.2"), new RegExp(`^(online|offline) flattert seit ${title.slice("Flattert seit ".length)}$`));
        assert.equal(await status("127.0.0.3"), "online", "the steady slave has no badge");
        assert.deepEqual(await axeProblems(s.page), [], "a flapping slave");
      });
    } finally {
      await flapper.close();
      await steady.close();
    }
  });

  test("a master that answers, falls silent and answers again flaps on the slave's page", async (t) => {
    const master = await ScriptedMaster.open({ intervalMs: 1000, missed: 1 });
    const config = baseConfig({
      mode: "slave",
      autoStart: true,
      slave: { masterHost: "127.0.0.1", masterPort: master.port, id: "pc-test" },
      alerts: { flapLimit: 1, flapMinutes: 1 },
    });
    try {
      await scenario(t, browser, { config }, async (s, program) => {
        for (const [answering, shown] of [[true, "Verbunden"], [false, "Keine Antwort"], [true, "Verbunden"]]) {
          master.answering = answering;
          await s.waitText("#slaveState", shown, 30_000);
        }
        const flapping = await until(async () => (await program.api("GET", "/api/state")).flapping, "a flapping master in the state");
        assert.deepEqual(flapping.map((f) => f.peer), ["127.0.0.1"]);
        const title = flapTitle(flapping[0].sinceMs);
        await until(async () => (await badgeTitle(s.page, "#slaveBadges .badge.flap")) === title, "the badge");
        assert.equal(await s.text("#slaveBadges"), `flattert seit ${title.slice("Flattert seit ".length)}`);
        assert.deepEqual(await axeProblems(s.page), [], "a flapping master");
      });
    } finally {
      await master.close();
    }
  });
});
