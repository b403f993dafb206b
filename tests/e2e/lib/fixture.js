// Per-file browser and per-test program for the page tests.
import { after, before } from "node:test";
import { launchBrowser, withPage } from "./browser.js";
import { startProgram } from "./program.js";

export { until, sleep } from "./browser.js";
export { baseConfig } from "./program.js";
export { FakeSlave, ScriptedMaster, freeUdpPort } from "./udp.js";

// Launches chromium once for the file; returns a getter for the test bodies.
export function useBrowser() {
  let browser = null;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

// Starts the program with the configuration, opens its page, runs the body, and cleans up.
// env adds variables to the program's environment.
export async function scenario(t, getBrowser, { config, env, viewport, open = true }, body) {
  const program = await startProgram(config, undefined, env);
  try {
    await withPage(
      t,
      getBrowser(),
      program,
      async (session) => {
        if (open) await openPage(session, program);
        await body(session, program);
      },
      viewport
    );
  } finally {
    await program.stop();
  }
}

// Loads the page and waits for the first state to be drawn.
export async function openPage(session, program) {
  await session.page.goto(program.url);
  await session.waitText("#pill", /^(Gestoppt|Master läuft|Slave läuft)$/);
}

// The peer table as text: one object per row.
export function peerRows(page) {
  return page.$$eval("#peerRows tr", (rows) =>
    rows.map((tr) => {
      const cells = [...tr.cells].map((td) => td.textContent.replace(/\s+/g, " ").trim());
      const box = tr.querySelector("input[data-peer]");
      return {
        name: cells[0],
        addr: cells[1],
        status: cells[2],
        lastBeat: cells[3],
        lastBoot: cells[4],
        alarm: cells[5],
        badge: !!tr.querySelector(".badge"),
        peerKey: box ? box.dataset.peer : null,
        checked: box ? box.checked : null,
      };
    })
  );
}

export async function peerRow(page, addr) {
  return (await peerRows(page)).find((row) => row.addr === addr);
}
