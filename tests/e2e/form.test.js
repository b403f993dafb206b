// The configuration form: filling, editing, the page's own checks, saving, start and stop.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { baseConfig, freeUdpPort, scenario, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

async function formValues(page) {
  return page.evaluate(() => {
    const v = (id) => document.getElementById(id).value;
    const c = (id) => document.getElementById(id).checked;
    return {
      modeSlave: c("modeSlave"),
      interval: v("interval"),
      missed: v("missed"),
      masterPort: v("masterPort"),
      slaves: v("slaves"),
      slaveHost: v("slaveHost"),
      slavePort: v("slavePort"),
      slaveID: v("slaveID"),
      alertAudio: c("alertAudio"),
      alertMail: c("alertMail"),
      alertRecovery: c("alertRecovery"),
      alertReboot: c("alertReboot"),
      repeatMinutes: v("repeatMinutes"),
      mailHost: v("mailHost"),
      mailPort: v("mailPort"),
      mailUser: v("mailUser"),
      mailFrom: v("mailFrom"),
      mailTo: v("mailTo"),
      mailTLS: c("mailTLS"),
      autoStart: c("autoStart"),
      monitorSwitches: [...document.querySelectorAll("#slaveEnableChoices input[data-slave]")].map(
        (box) => `${box.dataset.slave}:${box.checked ? "an" : "aus"}`
      ),
    };
  });
}

describe("configuration form", { timeout: 180_000 }, () => {
  test("the first load fills the form from the saved configuration", async (t) => {
    const config = baseConfig({
      mode: "slave",
      intervalSeconds: 9,
      missedBeats: 4,
      master: { listenPort: 7010, slaves: ["127.0.0.7", "127.0.0.8"], disabledSlaves: ["127.0.0.8"] },
      slave: { masterHost: "127.0.0.1", masterPort: 7011, id: "pc-büro" },
      alerts: {
        audio: true,
        mail: true,
        notifyRecovery: false,
        notifyReboot: true,
        repeatMinutes: 15,
        mailSettings: {
          host: "mail.example.org",
          port: 2525,
          username: "wache",
          from: "wache@example.org",
          to: ["a@example.org", "b@example.org"],
          implicitTLS: true,
        },
      },
    });
    await scenario(t, browser, { config }, async (s, program) => {
      assert.deepEqual(await formValues(s.page), {
        modeSlave: true,
        interval: "9",
        missed: "4",
        masterPort: "7010",
        slaves: "127.0.0.7\n127.0.0.8",
        slaveHost: "127.0.0.1",
        slavePort: "7011",
        slaveID: "pc-büro",
        alertAudio: true,
        alertMail: true,
        alertRecovery: false,
        alertReboot: true,
        repeatMinutes: "15",
        mailHost: "mail.example.org",
        mailPort: "2525",
        mailUser: "wache",
        mailFrom: "wache@example.org",
        mailTo: "a@example.org, b@example.org",
        mailTLS: true,
        autoStart: false,
        monitorSwitches: ["127.0.0.7:an", "127.0.0.8:aus"],
      });
      assert.equal(await s.isHidden("#slaveFields"), false);
      assert.equal(await s.isHidden("#masterFields"), true);
      assert.match(await s.page.getAttribute("#modeCardSlave", "class"), /\bactive\b/);
      assert.equal(await s.text("#configPath"), program.configPath);
      assert.equal(await s.text("#pill"), "Gestoppt");
      assert.deepEqual(s.actions(), []);
    });
  });

  test("typing survives several polls, even when the saved configuration changes meanwhile", async (t) => {
    await scenario(t, browser, { config: baseConfig({ intervalSeconds: 5 }) }, async (s, program) => {
      await s.page.fill("#interval", "42");
      await s.page.fill("#mailHost", "smtp.example.net");
      await s.page.fill("#slaves", "127.0.0.31\n127.0.0.32");
      // Another window saves a different configuration.
      await program.api("POST", "/api/config", baseConfig({ intervalSeconds: 11 }));
      await s.waitForPolls(3);
      const values = await formValues(s.page);
      assert.equal(values.interval, "42");
      assert.equal(values.mailHost, "smtp.example.net");
      assert.equal(values.slaves, "127.0.0.31\n127.0.0.32");
      assert.deepEqual(values.monitorSwitches, ["127.0.0.31:an", "127.0.0.32:an"]);
      await s.page.reload();
      await s.waitText("#pill", "Gestoppt");
      assert.equal((await formValues(s.page)).interval, "11");
    });
  });

  // Each case edits the loaded form, presses a button and must be refused on the page.
  const refusals = [
    { fill: { interval: "0" }, message: "Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen." },
    { fill: { interval: "3601" }, message: "Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen." },
    { fill: { missed: "101" }, message: "Verpasste Heartbeats müssen zwischen 1 und 100 liegen." },
    { fill: { masterPort: "65536" }, message: "UDP-Port muss zwischen 1 und 65535 liegen." },
    { slave: true, fill: { slaveHost: "  " }, message: "Bitte die Master-Adresse eintragen." },
    { slave: true, fill: { slaveHost: "127.0.0.1", slavePort: "0" }, message: "Master-Port muss zwischen 1 und 65535 liegen." },
    { fill: { repeatMinutes: "-1" }, message: "Die Wiederholung darf nicht negativ sein." },
    { fill: { recoverBeats: "0" }, message: "Heartbeats bis zur Rückkehr müssen zwischen 1 und 100 liegen." },
    { fill: { recoverBeats: "101" }, message: "Heartbeats bis zur Rückkehr müssen zwischen 1 und 100 liegen." },
    { fill: { flapLimit: "-1" }, message: "Flattergrenze muss zwischen 0 und 1000 Wechseln liegen." },
    { fill: { flapLimit: "1001" }, message: "Flattergrenze muss zwischen 0 und 1000 Wechseln liegen." },
    { fill: { flapMinutes: "0" }, message: "Flatterzeitraum muss zwischen 1 und 1440 Minuten liegen." },
    { fill: { flapMinutes: "1441" }, message: "Flatterzeitraum muss zwischen 1 und 1440 Minuten liegen." },
    { mail: true, fill: { mailHost: "" }, message: "Bitte den SMTP-Server eintragen." },
    { mail: true, fill: { mailPort: "70000" }, message: "SMTP-Port muss zwischen 1 und 65535 liegen." },
    { mail: true, fill: { mailFrom: "" }, message: "Bitte einen Absender eintragen." },
    { mail: true, fill: { mailTo: " ; , " }, message: "Bitte mindestens einen Empfänger eintragen." },
    { fill: { interval: "0" }, press: "#toggleBtn", message: "Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen." },
    { slave: true, fill: { slaveHost: "" }, press: "#toggleBtn", message: "Bitte die Master-Adresse eintragen." },
  ];

  test("the page's own checks refuse without sending anything", async (t) => {
    const config = baseConfig({
      alerts: { mailSettings: { host: "127.0.0.1", port: 2525, from: "wache@example.org", to: ["a@example.org"] } },
    });
    await scenario(t, browser, { config }, async (s) => {
      for (const c of refusals) {
        await s.page.reload();
        await s.waitText("#pill", "Gestoppt");
        if (c.slave) await s.page.click("#modeCardSlave");
        if (c.mail) await s.page.check("#alertMail");
        for (const [id, value] of Object.entries(c.fill)) await s.page.fill(`#${id}`, value);
        await s.page.click(c.press || "#saveBtn");
        await s.waitToast(c.message, "error");
        assert.deepEqual(s.actions(), [], `${JSON.stringify(c)} sent a request`);
        await s.page.evaluate(() => document.getElementById("toast").classList.add("hidden"));
      }
    });
  });

  test("saving writes the file; the form then shows what was saved", async (t) => {
    await scenario(t, browser, { config: baseConfig() }, async (s, program) => {
      await s.page.fill("#interval", "7");
      await s.page.fill("#missed", "");
      await s.page.fill("#slaves", " 127.0.0.5\n\n127.0.0.6  \n");
      await s.page.uncheck('#slaveEnableChoices input[data-slave="127.0.0.6"]');
      await s.page.fill("#mailTo", "a@example.org; b@example.org,, c@example.org");
      await s.page.check("#autoStart");
      await s.page.click("#saveBtn");
      await s.waitToast("Konfiguration gespeichert", "success");
      const saved = program.readConfig();
      assert.equal(saved.intervalSeconds, 7);
      assert.equal(saved.missedBeats, 3, "an empty field sends the default");
      assert.deepEqual(saved.master.slaves, ["127.0.0.5", "127.0.0.6"]);
      assert.deepEqual(saved.master.disabledSlaves, ["127.0.0.6"]);
      assert.deepEqual(saved.alerts.mailSettings.to, ["a@example.org", "b@example.org", "c@example.org"]);
      assert.equal(saved.autoStart, true);
      const values = await formValues(s.page);
      assert.equal(values.missed, "3");
      assert.equal(values.slaves, "127.0.0.5\n127.0.0.6");
      assert.deepEqual(values.monitorSwitches, ["127.0.0.5:an", "127.0.0.6:aus"]);
    });
  });

  test("start and stop switch pill, button and panels; unsaved edits are saved first", async (t) => {
    const port = await freeUdpPort();
    const config = baseConfig({ master: { listenPort: port } });
    await scenario(t, browser, { config }, async (s, program) => {
      assert.equal(await s.isHidden("#stoppedPanel"), false);
      await s.page.fill("#interval", "2");
      await s.page.click("#toggleBtn");
      await s.waitToast("Überwachung gestartet (Master)", "success");
      await s.waitText("#pill", "Master läuft");
      assert.equal(await s.text("#toggleBtn"), "Stop");
      assert.match(await s.page.getAttribute("#toggleBtn", "class"), /\bdanger\b/);
      assert.equal(await s.isHidden("#stoppedPanel"), true);
      assert.equal(await s.isHidden("#masterPanel"), false);
      assert.equal(await s.isHidden("#slavePanel"), true);
      assert.match(await s.text("#statusMeta"), /^seit \d\d:\d\d:\d\d Uhr$/);
      assert.equal(await s.text("#masterTiming"), "Intervall 2 s · Alarm nach 6 s ohne Heartbeat");
      assert.equal(await s.isHidden("#peerEmpty"), false);
      assert.equal(program.readConfig().intervalSeconds, 2);
      const chips = await s.page.$$eval("#listenTargets .chip", (els) => els.map((el) => el.textContent));
      assert.ok(chips.length >= 1 && chips.every((chip) => chip.endsWith(`:${port}`)), chips.join(" "));
      assert.deepEqual(
        s.actions().map((r) => `${r.method} ${r.path}`),
        ["POST /api/config", "POST /api/start"]
      );

      await s.page.click("#toggleBtn");
      await s.waitToast("Überwachung gestoppt", "success");
      await s.waitText("#pill", "Gestoppt");
      assert.equal(await s.text("#toggleBtn"), "Start");
      assert.match(await s.page.getAttribute("#toggleBtn", "class"), /\bprimary\b/);
      assert.equal(await s.isHidden("#stoppedPanel"), false);
      assert.equal(await s.isHidden("#masterPanel"), true);
      await until(async () => !(await s.page.isDisabled("#toggleBtn")), "the button to be enabled again");
    });
  });
});
