// The push targets in the alarm group: stored addresses shown only masked, rows added,
// tested and removed with the keyboard, saving (masked rows keep their stored address), the
// page's own checks, and no serious accessibility violation.
import assert from "node:assert/strict";
import http from "node:http";
import { describe, test } from "node:test";
import { axeProblems } from "./lib/axe.js";
import { baseConfig, scenario, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

// A webhook receiver on 127.0.0.1 that records every request and answers with `status`.
async function startHook(status = 200) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => {
      body += chunk;
    });
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(status, { "Content-Length": "0", Connection: "close" });
      res.end();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    requests,
    base: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The rows as the page shows them.
function pushRows(page) {
  return page.$$eval("#pushList li", (rows) =>
    rows.map((row) => ({
      url: row.querySelector(".push-url").value,
      format: row.querySelector(".push-format").value,
    }))
  );
}

const activeId = (page) => page.evaluate(() => document.activeElement?.id || "");

describe("push targets", { timeout: 180_000 }, () => {
  test("masked addresses, keyboard rows, test button and saving", async (t) => {
    const hook = await startHook();
    const broken = await startHook(500);
    try {
      const config = baseConfig({
        alerts: {
          push: [
            { url: `${hook.base}/hook/geheim?key=1`, format: "ntfy" },
            { url: "https://chat.example.org/hooks/geheim2", format: "chat" },
          ],
        },
      });
      await scenario(t, browser, { config }, async (s, program) => {
        const { page } = s;
        assert.deepEqual(await pushRows(page), [
          { url: `${hook.base}/…`, format: "ntfy" },
          { url: "https://chat.example.org/…", format: "chat" },
        ]);
        assert.equal(await s.isHidden("#pushEmpty"), true);
        assert.ok(!(await page.content()).includes("geheim"), "a stored address reached the page");
        assert.deepEqual(await axeProblems(page), [], "push list with two rows");

        // Tab goes through a row in order, and each control shows that it has the focus.
        const look = (id) =>
          page.$eval(`#${id}`, (el) => {
            const cs = getComputedStyle(el);
            return [cs.outlineStyle, cs.outlineWidth, cs.outlineColor, cs.boxShadow, cs.borderColor].join(" | ");
          });
        await page.focus("#pushUrl1");
        for (const next of ["pushFormat1", "pushTest1", "pushRemove1", "pushUrl2"]) {
          await page.keyboard.press("Tab");
          assert.equal(await activeId(page), next);
          await page.waitForTimeout(220); // focus rings fade in over 0.15 s
          const focused = await look(next);
          await page.evaluate(() => document.activeElement.blur());
          await page.waitForTimeout(220);
          assert.notEqual(focused, await look(next), `${next} looks the same with and without focus`);
          await page.focus(`#${next}`);
        }

        // The test button of the first row, from the keyboard: the stored address is used.
        await page.focus("#pushTest1");
        await page.keyboard.press("Enter");
        await s.waitToast("Test-Push wurde gesendet", "success");
        assert.equal(hook.requests.length, 1);
        assert.equal(hook.requests[0].url, "/hook/geheim?key=1");
        assert.equal(hook.requests[0].headers.priority, "default");
        assert.equal(await activeId(page), "pushTest1", "the focus stays on the button");

        // A new row from the keyboard takes the focus in its address field.
        await page.focus("#addPushBtn");
        await page.keyboard.press("Enter");
        assert.equal(await activeId(page), "pushUrl3");
        await page.keyboard.type(`${hook.base}/neu`);
        await page.keyboard.press("Tab");
        await page.keyboard.press("ArrowDown"); // json -> chat: the select from the keyboard
        assert.equal(await page.$eval("#pushFormat3", (el) => el.value), "chat");

        // Removing the second row: the focus moves to the row that took its place.
        await page.focus("#pushRemove2");
        await page.keyboard.press("Enter");
        assert.equal(await activeId(page), "pushRemove2");
        assert.deepEqual(await pushRows(page), [
          { url: `${hook.base}/…`, format: "ntfy" },
          { url: `${hook.base}/neu`, format: "chat" },
        ]);
        await page.waitForTimeout(1500); // polls meanwhile leave the edited list alone
        assert.equal((await pushRows(page)).length, 2);

        await page.click("#saveBtn");
        await s.waitToast("Konfiguration gespeichert", "success");
        const saved = program.readConfig().alerts.push;
        assert.deepEqual(saved.map((p) => p.format), ["ntfy", "chat"]);
        for (const p of saved) assert.match(p.url, /^sealed:v1:/);
        // Two targets on one host: the second is told apart by its number.
        assert.deepEqual(await pushRows(page), [
          { url: `${hook.base}/…`, format: "ntfy" },
          { url: `${hook.base}/… (2)`, format: "chat" },
        ]);
        await page.click("#pushTest2");
        await s.waitToast("Test-Push wurde gesendet", "success");
        assert.equal(hook.requests.at(-1).url, "/neu");
        assert.equal(hook.requests.at(-1).headers["content-type"], "application/json; charset=utf-8");
        assert.match(JSON.parse(hook.requests.at(-1).body).text, /^Orvitane – Testnachricht\n\nDies ist eine Testnachricht/);

        // A target that fails: the program's reason, naming the host only.
        await page.click("#addPushBtn");
        await page.fill("#pushUrl3", `${broken.base}/hook/geheim3`);
        await page.click("#pushTest3");
        await s.waitToast(`Test-Push an ${broken.base.slice(7)} fehlgeschlagen: Antwort mit HTTP-Status 500`, "error");
        assert.deepEqual(await axeProblems(page), [], "push list with an error toast");

        // The page's own checks: nothing is sent.
        const refusals = [
          ["ftp://127.0.0.1/x", "Push-Adresse 3: Die Adresse muss mit http:// oder https:// beginnen."],
          ["", "Push-Adresse 3: Bitte eine Adresse eintragen."],
        ];
        for (const [url, message] of refusals) {
          const sent = s.actions().length;
          await page.fill("#pushUrl3", url);
          await page.click("#saveBtn");
          await s.waitToast(message, "error");
          await page.evaluate(() => document.getElementById("toast").classList.add("hidden"));
          await page.click("#pushTest3");
          await s.waitToast(message, "error");
          await page.evaluate(() => document.getElementById("toast").classList.add("hidden"));
          assert.equal(s.actions().length, sent, `${url || "an empty address"} was sent`);
        }

        // The last row removed: the hint is back and the add button has the focus.
        await page.click("#pushRemove3");
        await page.click("#pushRemove2");
        await page.focus("#pushRemove1");
        await page.keyboard.press("Enter");
        assert.equal(await activeId(page), "addPushBtn");
        assert.equal(await s.isHidden("#pushEmpty"), false);
        await page.click("#saveBtn");
        await s.waitToast("Konfiguration gespeichert", "success");
        assert.equal(program.readConfig().alerts.push, undefined, "no targets: no key in the file");
        assert.ok(!program.output.includes("geheim"), "a stored address reached the console");
      });
    } finally {
      await hook.close();
      await broken.close();
    }
  });
});
