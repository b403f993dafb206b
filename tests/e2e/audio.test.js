// The alarm sound: what the page refuses, upload, removal, and the busy state of overlapping actions.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { baseConfig, scenario, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

// A short, valid PCM WAV: 0.1 s of silence, mono, 8 kHz, 16 bit.
function wav(samples = 800) {
  const data = samples * 2;
  const buf = Buffer.alloc(44 + data);
  buf.write("RIFF", 0);
  buf.writeUInt32LE(36 + data, 4);
  buf.write("WAVEfmt ", 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(8000, 24);
  buf.writeUInt32LE(16000, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write("data", 36);
  buf.writeUInt32LE(data, 40);
  return buf;
}

const NO_SOUND = "Kein eigener Ton – es wird der Systemton verwendet.";

describe("alarm sound", { timeout: 180_000 }, () => {
  const refused = [
    { file: { name: "alarm.ogg", mimeType: "audio/ogg", buffer: Buffer.from("OggS") }, message: "Bitte eine WAV- oder MP3-Datei auswählen." },
    { file: "gross.WAV", message: "Die Audiodatei ist größer als 20 MB." },
  ];

  test("files the page refuses are not sent; a WAV is stored and removed again", async (t) => {
    await scenario(t, browser, { config: baseConfig() }, async (s, program) => {
      // A large file goes by path: chromium reads it from disk instead of over the wire.
      const big = path.join(program.workDir, "gross.WAV");
      fs.writeFileSync(big, "");
      fs.truncateSync(big, 21 * 1000 * 1000);
      for (const c of refused) {
        await s.page.setInputFiles("#audioFile", c.file === "gross.WAV" ? big : c.file);
        await s.waitToast(c.message, "error");
        assert.equal(await s.page.$eval("#audioFile", (el) => el.files.length), 0, "the chooser is cleared");
        assert.deepEqual(s.actions(), [], `${c.message}: the file was sent`);
      }
      assert.equal(await s.text("#audioFileHint"), NO_SOUND);
      assert.equal(await s.page.isDisabled("#clearAudioBtn"), true);

      await s.page.setInputFiles("#audioFile", { name: "Kurz.wav", mimeType: "audio/wav", buffer: wav() });
      await s.waitToast("Alarmton „Kurz.wav“ gespeichert", "success");
      await s.waitText("#audioFileHint", "Aktiv: alarm-sound.wav");
      const stored = path.join(path.dirname(program.configPath), "alarm-sound.wav");
      assert.ok(fs.existsSync(stored));
      assert.equal(program.readConfig().alerts.audioFile, stored);
      assert.equal(await s.page.isDisabled("#clearAudioBtn"), false);

      await s.page.click("#clearAudioBtn");
      await s.waitToast("Eigener Alarmton entfernt", "success");
      await s.waitText("#audioFileHint", NO_SOUND);
      assert.equal(fs.existsSync(stored), false);
      assert.equal(program.readConfig().alerts.audioFile ?? "", "");
      assert.equal(await s.page.isDisabled("#clearAudioBtn"), true);
    });
  });

  test("two overlapping actions keep save and start disabled until both have ended", async (t) => {
    await scenario(t, browser, { config: baseConfig() }, async (s) => {
      await s.page.setInputFiles("#audioFile", { name: "eins.wav", mimeType: "audio/wav", buffer: wav() });
      await s.waitToast("Alarmton „eins.wav“ gespeichert", "success");

      // Hold the next upload's answer until the removal has come and gone.
      let release;
      const gate = new Promise((resolve) => {
        release = resolve;
      });
      await s.page.route("**/api/audio", async (route) => {
        if (route.request().method() === "POST") await gate;
        await route.continue();
      });
      await s.page.setInputFiles("#audioFile", { name: "zwei.wav", mimeType: "audio/wav", buffer: wav() });
      await until(() => s.page.isDisabled("#saveBtn"), "save disabled during the upload");
      await s.page.click("#clearAudioBtn");
      await s.waitToast("Eigener Alarmton entfernt", "success");
      assert.equal(await s.page.isDisabled("#saveBtn"), true, "the upload is still open");
      assert.equal(await s.page.isDisabled("#toggleBtn"), true, "the upload is still open");
      release();
      await s.waitToast("Alarmton „zwei.wav“ gespeichert", "success");
      await until(async () => !(await s.page.isDisabled("#saveBtn")), "save enabled once both ended");
      assert.equal(await s.page.isDisabled("#toggleBtn"), false);
    });
  });
});
