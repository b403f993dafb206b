// The settings against flapping in the alarm group: their defaults when the file leaves them
// out, saving (the file names only those that differ from their defaults) and loading again.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { axeProblems } from "./lib/axe.js";
import { baseConfig, scenario, useBrowser } from "./lib/fixture.js";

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
