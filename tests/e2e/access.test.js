// Keyboard, screen reader and layout: every control reachable and visibly focused, no serious
// accessibility violation, and no horizontal scroll bar at desktop and phone widths.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { axeProblems } from "./lib/axe.js";
import { artifactsDir } from "./lib/browser.js";
import { FakeSlave, ScriptedMaster, baseConfig, freeUdpPort, peerRow, scenario, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

// Tabs through the page; gives each control reached with how it looks focused and unfocused.
async function tabThrough(page) {
  const seen = [];
  await page.mouse.click(2, 2); // start from the top of the page, as a fresh visitor would
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press("Tab");
    await page.waitForTimeout(220); // focus rings fade in over 0.15 s
    const info = await page.evaluate((index) => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      if (!el.dataset.e2eFocus) el.dataset.e2eFocus = String(index);
      const shown = el.type === "radio" && el.closest(".mode-tile") ? el.closest(".mode-tile") : el;
      const cs = getComputedStyle(shown);
      return {
        key: el.dataset.e2eFocus,
        name: el.id || el.dataset.peer || el.dataset.slave || el.tagName,
        look: [cs.outlineStyle, cs.outlineWidth, cs.outlineColor, cs.boxShadow, cs.borderColor].join(" | "),
      };
    }, i);
    if (!info || seen.some((s) => s.key === info.key)) break;
    seen.push(info);
  }
  await page.evaluate(() => document.activeElement?.blur());
  await page.waitForTimeout(220);
  for (const item of seen) {
    item.plain = await page.evaluate((key) => {
      const el = document.querySelector(`[data-e2e-focus="${key}"]`);
      if (!el) return null; // replaced by a redraw
      const shown = el.type === "radio" && el.closest(".mode-tile") ? el.closest(".mode-tile") : el;
      const cs = getComputedStyle(shown);
      return [cs.outlineStyle, cs.outlineWidth, cs.outlineColor, cs.boxShadow, cs.borderColor].join(" | ");
    }, item.key);
  }
  return seen;
}

// Every visible, enabled control; of a radio group only the ticked button takes the Tab key.
const expectedControls = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("button, input, textarea, select, a[href]")]
      .filter((el) => !el.disabled && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden")
      .filter((el) => el.type !== "radio" || el.checked)
      .map((el) => el.id || el.dataset.peer || el.dataset.slave || el.tagName)
  );

async function noHorizontalScroll(page, label) {
  const { scroll, client } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    client: document.documentElement.clientWidth,
  }));
  assert.ok(scroll <= client, `${label}: page is ${scroll}px wide in a ${client}px window`);
}

async function layoutShots(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  for (const width of [1280, 500]) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForTimeout(300);
    await noHorizontalScroll(page, `${name} at ${width}px`);
    await page.screenshot({ path: path.join(artifactsDir, `layout-${name}-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

describe("keyboard, screen readers and layout", { timeout: 240_000 }, () => {
  test("every control is reached by Tab and shows where the focus is", async (t) => {
    const port = await freeUdpPort();
    const config = baseConfig({ autoStart: true, master: { listenPort: port, slaves: ["127.0.0.2", "127.0.0.3"] } });
    const known = await FakeSlave.open("127.0.0.2", { masterPort: port, id: "pc-a" });
    known.beatEvery(500);
    try {
      await scenario(t, browser, { config }, async (s) => {
        await until(async () => (await peerRow(s.page, "127.0.0.2"))?.status === "online", "pc-a online");
        await s.page.fill("#slaves", "127.0.0.2\n127.0.0.3");
        const wanted = await expectedControls(s.page);
        const reached = await tabThrough(s.page);
        const names = reached.map((r) => r.name);
        for (const name of wanted) assert.ok(names.includes(name), `${name} is not reached by Tab (reached: ${names.join(", ")})`);
        for (const r of reached) {
          assert.ok(r.plain !== null, `${r.name} was replaced by a redraw after it had the focus`);
          assert.notEqual(r.look, r.plain, `${r.name} looks the same with and without focus`);
        }
        const tile = reached.find((r) => r.name === "modeMaster");
        assert.ok(tile, "the mode tile is reached");
      });
    } finally {
      await known.close();
    }
  });

  test("master view: no serious accessibility violation, toasts are announced, no horizontal scroll", async (t) => {
    const port = await freeUdpPort();
    const config = baseConfig({ master: { listenPort: port, slaves: ["127.0.0.2", "127.0.0.3"] } });
    const known = await FakeSlave.open("127.0.0.2", { masterPort: port, id: "pc-mit-einem-recht-langen-rechnernamen" });
    const stranger = await FakeSlave.open("127.0.0.9", { masterPort: port, id: "fremd" });
    try {
      await scenario(t, browser, { config }, async (s) => {
        assert.deepEqual(await axeProblems(s.page), [], "stopped page");
        await s.page.click("#toggleBtn");
        await s.waitToast("Überwachung gestartet (Master)", "success");
        const status = s.page.getByRole("status");
        assert.equal((await status.textContent()).trim(), "Überwachung gestartet (Master)");
        known.beatEvery(500);
        stranger.beatEvery(500);
        await until(async () => (await peerRow(s.page, "127.0.0.9"))?.badge, "the stranger's badge");
        await until(async () => (await peerRow(s.page, "127.0.0.2"))?.status === "online", "pc-a online");
        assert.deepEqual(await axeProblems(s.page), [], "running master with peers and a toast");
        await s.page.click('#peerRows input[data-peer="127.0.0.2"]');
        await s.waitToast("Alarme für 127.0.0.2 deaktiviert", "success");
        await s.page.evaluate(() => document.getElementById("toast").classList.add("hidden"));
        await s.page.click("#saveBtn");
        await s.waitToast("Gespeichert – Überwachung neu gestartet", "success");
        await s.page.fill("#interval", "0");
        await s.page.click("#saveBtn");
        await s.waitToast("Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen.", "error");
        assert.deepEqual(await axeProblems(s.page), [], "error toast");
        await layoutShots(s.page, "master");
      });
    } finally {
      await known.close();
      await stranger.close();
    }
  });

  test("slave view: no serious accessibility violation, no horizontal scroll", async (t) => {
    const master = await ScriptedMaster.open({ intervalMs: 1000, missed: 3 });
    const config = baseConfig({
      mode: "slave",
      autoStart: true,
      alerts: { mail: true, mailSettings: { host: "127.0.0.1", port: 2525, from: "wache@example.org", to: ["a@example.org"] } },
      slave: { masterHost: "127.0.0.1", masterPort: master.port, id: "pc-test" },
    });
    try {
      await scenario(t, browser, { config }, async (s) => {
        await s.waitText("#slaveState", "Verbunden");
        await until(async () => !(await s.isHidden("#intervalSyncHint")), "the sync hint");
        assert.deepEqual(await axeProblems(s.page), [], "connected slave");
        await layoutShots(s.page, "slave");
      });
    } finally {
      await master.close();
    }
  });
});
