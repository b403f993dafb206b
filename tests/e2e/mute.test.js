// Mutes and acknowledgements on the page: the mute menu of a peer row by keyboard and mouse,
// "until a chosen time", acknowledging an offline slave, maintenance with its banner, and a
// slave's controls for its master; every state checked with axe.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { axeProblems } from "./lib/axe.js";
import { FakeSlave, ScriptedMaster, baseConfig, freeUdpPort, peerRow, scenario, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

const muteButton = (addr) => `#peerRows button[data-mute="${addr}"]`;
const ackButton = (addr) => `#peerRows button[data-ack="${addr}"]`;
const END = /bis (\d\d:\d\d:\d\d Uhr|\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)$/;

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el ? el.id || el.dataset.mute || el.textContent.trim() : null;
  });

describe("mutes and acknowledgements", { timeout: 180_000 }, () => {
  test("a peer row: mute by keyboard, lift it, a chosen time, acknowledge the offline slave", async (t) => {
    const port = await freeUdpPort();
    const config = baseConfig({
      autoStart: true,
      intervalSeconds: 1,
      missedBeats: 2,
      master: { listenPort: port, slaves: ["127.0.0.2", "127.0.0.3"] },
    });
    const known = await FakeSlave.open("127.0.0.2", { masterPort: port, id: "pc-a" });
    known.beatEvery(300);
    try {
      await scenario(t, browser, { config }, async (s, program) => {
        await until(async () => (await peerRow(s.page, "127.0.0.2"))?.status === "online", "pc-a online");
        await until(async () => (await peerRow(s.page, "127.0.0.3"))?.status === "offline", "the silent slave offline");
        assert.equal(await s.page.getAttribute(muteButton("127.0.0.2"), "aria-label"), "Alarme für 127.0.0.2 stumm schalten");
        assert.equal(await s.isHidden(ackButton("127.0.0.2")), true, "nothing to acknowledge while online");

        // The keyboard opens the menu, lands on its first choice and takes the second.
        await s.page.focus(muteButton("127.0.0.2"));
        await s.page.keyboard.press("Enter");
        await until(async () => !(await s.isHidden("#muteMenu")), "the mute menu");
        assert.equal(await s.text("#muteMenuTitle"), "Alarme für 127.0.0.2 stumm schalten");
        assert.equal(await s.page.getAttribute(muteButton("127.0.0.2"), "aria-expanded"), "true");
        assert.equal(await focused(s.page), "15 Minuten");
        assert.equal(await s.isHidden("#muteClearBtn"), true, "nothing to lift yet");
        assert.deepEqual(await axeProblems(s.page), [], "the open mute menu");
        await s.page.keyboard.press("Tab");
        assert.equal(await focused(s.page), "1 Stunde");
        await s.page.keyboard.press("Enter");
        await until(async () => /^Alarme für 127\.0\.0\.2 stumm bis /.test(await s.text("#toast")), "the mute toast");
        assert.match(await s.text("#toast"), END);
        assert.equal(await s.isHidden("#muteMenu"), true);
        assert.equal(await focused(s.page), "127.0.0.2", "the focus is back on the row's button");
        assert.equal(await s.page.getAttribute(muteButton("127.0.0.2"), "aria-expanded"), "false");
        await until(async () => /^online stumm bis /.test((await peerRow(s.page, "127.0.0.2")).status), "the mute badge");
        const muted = await program.api("GET", "/api/state");
        assert.equal(muted.mutes.length, 1);
        assert.equal(muted.mutes[0].peer, "127.0.0.2");
        assert.equal(muted.mutes[0].untilOnline, false);
        assert.ok(muted.mutes[0].untilMs > Date.now() + 50 * 60 * 1000);
        const file = path.join(program.workDir, "data", "Orvitane", "mutes.json");
        assert.deepEqual(JSON.parse(fs.readFileSync(file, "utf8")), { mutes: muted.mutes });

        // Escape closes the menu and gives the focus back.
        await s.page.click(muteButton("127.0.0.2"));
        await until(async () => !(await s.isHidden("#muteMenu")), "the mute menu again");
        assert.equal(await s.isHidden("#muteClearBtn"), false);
        await s.page.keyboard.press("Escape");
        assert.equal(await s.isHidden("#muteMenu"), true);
        assert.equal(await focused(s.page), "127.0.0.2");

        // Lifted with the mouse.
        await s.page.click(muteButton("127.0.0.2"));
        await s.page.click("#muteClearBtn");
        await s.waitToast("Alarme für 127.0.0.2 wieder aktiv", "success");
        await until(async () => (await peerRow(s.page, "127.0.0.2")).status === "online", "the badge gone");
        assert.deepEqual((await program.api("GET", "/api/state")).mutes, []);

        // Until a time chosen in the field, in the browser's time zone.
        const day = new Date(Date.now() + 30 * 24 * 3600 * 1000);
        const two = (n) => String(n).padStart(2, "0");
        const field = `${day.getFullYear()}-${two(day.getMonth() + 1)}-${two(day.getDate())}T08:30`;
        await s.page.click(muteButton("127.0.0.3"));
        await s.page.fill("#muteUntil", field);
        const chosen = await s.page.evaluate((text) => new Date(text).getTime(), field);
        await s.page.click("#muteUntilBtn");
        await s.waitToast(`Alarme für 127.0.0.3 stumm bis ${two(day.getDate())}.${two(day.getMonth() + 1)}.${day.getFullYear()} 08:30:00`, "success");
        assert.deepEqual((await program.api("GET", "/api/state")).mutes, [{ peer: "127.0.0.3", untilMs: chosen, untilOnline: false }]);

        // Acknowledged: the button goes, the badge comes, the keyboard stays in the row.
        assert.equal(await s.page.getAttribute(ackButton("127.0.0.3"), "aria-label"), "Ausfall von 127.0.0.3 quittieren");
        await s.page.focus(ackButton("127.0.0.3"));
        await s.page.keyboard.press("Enter");
        await s.waitToast("Ausfall von 127.0.0.3 quittiert", "success");
        await until(async () => /quittiert$/.test((await peerRow(s.page, "127.0.0.3")).status), "the acknowledged badge");
        assert.equal(await s.isHidden(ackButton("127.0.0.3")), true);
        assert.equal(await focused(s.page), "127.0.0.3");
        const acked = await program.api("GET", "/api/state");
        assert.equal(acked.acks.length, 1);
        assert.equal(acked.acks[0].peer, "127.0.0.3");
        assert.equal(acked.acks[0].by, "lokal");
        assert.ok(acked.logs.some((e) => e.msg === "Ausfall von 127.0.0.3 quittiert (lokal)"));
        await until(async () => /Ausfall von 127\.0\.0\.3 quittiert \(lokal\)/.test(await s.text("#historyEvents")), "the acknowledgement in the history");
        assert.deepEqual(await axeProblems(s.page), [], "a muted, acknowledged peer");
      });
    } finally {
      await known.close();
    }
  });

  test("maintenance: the switch, its banner and its end", async (t) => {
    await scenario(t, browser, { config: baseConfig() }, async (s, program) => {
      assert.equal(await s.isHidden("#maintenanceBanner"), true);
      await s.page.click("#maintenanceBtn");
      await until(async () => !(await s.isHidden("#muteMenu")), "the menu");
      assert.equal(await s.text("#muteMenuTitle"), "Wartung: alle Alarme stumm schalten");
      await s.page.click("#muteOnlineBtn");
      await s.waitToast("Wartung: alle Alarme stumm bis alle wieder online sind", "success");
      assert.equal(await s.isHidden("#maintenanceBanner"), false);
      assert.equal(await s.text("#maintenanceText"), "Wartung: alle Alarme stumm bis alle wieder online sind");
      assert.deepEqual((await program.api("GET", "/api/state")).mutes, [{ peer: "", untilMs: 0, untilOnline: true }]);
      assert.deepEqual(await axeProblems(s.page), [], "the banner");

      // Replaced by a timed one; the menu now offers the end.
      await s.page.click("#maintenanceBtn");
      assert.equal(await s.text("#muteClearBtn"), "Wartung beenden");
      await s.page.click('#muteMenu button[data-minutes="480"]');
      await until(async () => END.test(await s.text("#maintenanceText")), "the timed banner");
      const state = await program.api("GET", "/api/state");
      assert.equal(state.mutes.length, 1);
      assert.ok(state.logs.some((e) => /^Alarme für alle stumm bis \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$/.test(e.msg)));

      await s.page.click("#maintenanceEndBtn");
      await s.waitToast("Wartung beendet", "success");
      assert.equal(await s.isHidden("#maintenanceBanner"), true);
      assert.ok((await program.api("GET", "/api/state")).logs.some((e) => e.msg === "Alarme für alle wieder aktiv"));
    });
  });

  test("a slave mutes and acknowledges its master", async (t) => {
    const master = await ScriptedMaster.open({ intervalMs: 1000, missed: 2 });
    const config = baseConfig({
      mode: "slave",
      autoStart: true,
      slave: { masterHost: "127.0.0.1", masterPort: master.port, id: "pc-test" },
    });
    try {
      await scenario(t, browser, { config }, async (s, program) => {
        await s.waitText("#slaveState", "Verbunden");
        assert.equal(await s.page.getAttribute("#slaveMuteBtn", "aria-label"), "Alarme für 127.0.0.1 stumm schalten");
        assert.equal(await s.isHidden("#slaveAckBtn"), true);
        master.answering = false;
        await s.waitText("#slaveState", "Keine Antwort", 30_000);
        await until(async () => !(await s.isHidden("#slaveAckBtn")), "the acknowledge button");
        assert.equal(await s.page.getAttribute("#slaveAckBtn", "aria-label"), "Ausfall von 127.0.0.1 quittieren");
        await s.page.click("#slaveAckBtn");
        await s.waitToast("Ausfall von 127.0.0.1 quittiert", "success");
        await s.waitText("#slaveMuteState", "Ausfall quittiert");
        assert.equal(await s.isHidden("#slaveAckBtn"), true);

        await s.page.click("#slaveMuteBtn");
        await s.page.click('#muteMenu button[data-minutes="15"]');
        await until(async () => /^Alarme stumm bis .+ · Ausfall quittiert$/.test(await s.text("#slaveMuteState")), "the mute line");
        assert.equal((await program.api("GET", "/api/state")).mutes[0].peer, "127.0.0.1");
        assert.deepEqual(await axeProblems(s.page), [], "a muted slave without answer");

        // Back: the acknowledgement is over.
        master.answering = true;
        await s.waitText("#slaveState", "Verbunden", 30_000);
        await until(async () => /^Alarme stumm bis [^·]+$/.test(await s.text("#slaveMuteState")), "the acknowledgement gone");
      });
    } finally {
      await master.close();
    }
  });
});
