// Access from other computers: what a remote browser gets before and after its login, and the
// section of the page that sets the password and the token on this computer.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { axeProblems } from "./lib/axe.js";
import { baseConfig, scenario, until, useBrowser } from "./lib/fixture.js";

const browser = useBrowser();

// The browser's connections come from 127.0.0.1, which the program is told to count as another
// computer; the test's own calls come from LOCAL, which stays this computer.
const REMOTE_BROWSER = { ORVITANE_TEST_REMOTE_PEERS: "127.0.0.1" };
const LOCAL = "127.0.0.3";
const PASSWORD = "korrekt-pferd-batterie";
const TOO_SHORT = "Passwort muss mindestens 10 Zeichen lang sein";

// The URLs the page asks for from now on, beside the inline data: ones.
function fetchedUrls(page) {
  const urls = [];
  page.on("request", (req) => {
    if (!req.url().startsWith("data:")) urls.push(req.url());
  });
  return urls;
}

async function alertText(page) {
  return (await page.getByRole("alert").textContent()).trim();
}

async function submitLogin(s, password) {
  await s.page.getByLabel("Passwort").fill(password);
  await s.page.getByRole("button", { name: "Anmelden" }).click();
}

// Opens the page as the remote browser and logs in; resolves once the real page drew its state.
async function logIn(s, program) {
  const res = await s.page.goto(program.url);
  assert.equal(res.status(), 401, "the login page comes first");
  await submitLogin(s, PASSWORD);
  await s.waitText("#pill", "Gestoppt");
  await s.waitText("#accessState", "Freigegeben");
}

function hideToast(page) {
  return page.evaluate(() => document.getElementById("toast").classList.add("hidden"));
}

describe("access from other computers", { timeout: 300_000 }, () => {
  test("without a password, another computer gets only the notice to allow access there", async (t) => {
    await scenario(t, browser, { config: baseConfig(), env: REMOTE_BROWSER, open: false }, async (s, program) => {
      const fetched = fetchedUrls(s.page);
      const res = await s.page.goto(program.url);
      assert.equal(res.status(), 403);
      assert.equal(await s.page.title(), "Orvitane – Kein Zugriff");
      assert.equal(await s.text("h1"), "Kein Zugriff von diesem Rechner");
      assert.match(await s.text("main"), /im Abschnitt „Zugriff von anderen Rechnern“ ein Passwort setzen/);
      assert.deepEqual(fetched, [`${program.url}/`], "the notice loads nothing else");
      assert.deepEqual(await axeProblems(s.page), []);
    });
  });

  test("a remote browser logs in, saves the form and logs out", async (t) => {
    const config = baseConfig({ intervalSeconds: 5 });
    await scenario(t, browser, { config, env: REMOTE_BROWSER, open: false }, async (s, program) => {
      await program.apiFrom(LOCAL, "POST", "/api/access", { password: PASSWORD });

      const fetched = fetchedUrls(s.page);
      const res = await s.page.goto(program.url);
      assert.equal(res.status(), 401);
      assert.equal(await s.page.title(), "Orvitane – Anmelden");
      assert.equal(await s.text("h1"), "Anmelden");
      assert.deepEqual(fetched, [`${program.url}/`], "the login page loads nothing else");
      assert.equal(await s.page.isVisible("#insecureNotice"), true, "the warning on plain HTTP");
      assert.match(await s.text("#insecureNotice"), /nicht verschlüsselt.*Passwort geht lesbar über das Netz/);
      assert.equal(await s.page.evaluate(() => document.activeElement.id), "password");
      assert.deepEqual(await axeProblems(s.page), [], "login page");

      await submitLogin(s, "falsches-passwort");
      await until(async () => (await alertText(s.page)) === "Anmeldung fehlgeschlagen", "the refusal");
      assert.equal(await s.page.evaluate(() => document.activeElement.id), "password", "back in the field for the next try");
      assert.deepEqual(await axeProblems(s.page), [], "login page with its error");

      await submitLogin(s, PASSWORD);
      await s.waitText("#pill", "Gestoppt");
      assert.equal(new URL(s.page.url()).pathname, "/");
      await s.waitText("#accessState", "Freigegeben");
      assert.equal(await s.page.isVisible("#logoutBtn"), true);
      assert.equal(await s.page.isVisible("#insecureNotice"), true, "the page warns too");
      assert.match(await s.text("#insecureNotice"), /nicht verschlüsselt/);
      assert.deepEqual(await axeProblems(s.page), [], "the page of a remote browser");

      await s.page.fill("#interval", "17");
      await s.page.click("#saveBtn");
      await s.waitToast("Konfiguration gespeichert", "success");
      const state = await program.apiFrom(LOCAL, "GET", "/api/state");
      assert.equal(state.config.intervalSeconds, 17);
      assert.equal(state.remoteAccess, true);

      await s.page.getByRole("button", { name: "Abmelden" }).click();
      await s.page.waitForSelector("#loginForm");
      assert.equal(await s.text("h1"), "Anmelden");
      const again = await s.page.reload();
      assert.equal(again.status(), 401, "the session is over");
    });
  });

  test("the login shows the program's refusal after too many failures", async (t) => {
    await scenario(t, browser, { config: baseConfig(), env: REMOTE_BROWSER, open: false }, async (s, program) => {
      await program.apiFrom(LOCAL, "POST", "/api/access", { password: PASSWORD });
      await s.page.goto(program.url);
      for (let i = 0; i < 5; i++) {
        await submitLogin(s, `daneben-${i}-xxxxxx`);
        await until(async () => (await alertText(s.page)) === "Anmeldung fehlgeschlagen", `refusal ${i + 1}`);
      }
      await submitLogin(s, PASSWORD);
      await until(
        async () => (await alertText(s.page)) === "Zu viele Anmeldeversuche – bitte in einer Minute erneut versuchen",
        "the limit's message"
      );
      assert.equal(await s.page.isEnabled("#loginBtn"), true);
    });
  });

  test("a remote browser whose session ends is led back to the login", async (t) => {
    await scenario(t, browser, { config: baseConfig(), env: REMOTE_BROWSER, open: false }, async (s, program) => {
      await program.apiFrom(LOCAL, "POST", "/api/access", { password: PASSWORD });
      await logIn(s, program);
      // Sessions live in memory: a restart ends them.
      const port = program.port;
      await program.stop();
      await until(async () => {
        try {
          await program.start(port);
          return true;
        } catch {
          return false; // the port may take a moment to be free again
        }
      }, "the program to start again on the same port", 30_000);
      await s.page.waitForSelector("#loginForm", { timeout: 30_000 });
      assert.equal(await s.page.title(), "Orvitane – Anmelden");
    });
  });

  test("a remote browser that removes the access is shut out at once", async (t) => {
    await scenario(t, browser, { config: baseConfig(), env: REMOTE_BROWSER, open: false }, async (s, program) => {
      await program.apiFrom(LOCAL, "POST", "/api/access", { password: PASSWORD });
      await logIn(s, program);
      await s.page.click("#accessRemoveBtn");
      await s.page.click("#accessRemoveYes");
      await s.waitText("h1", "Kein Zugriff von diesem Rechner");
      const access = await program.apiFrom(LOCAL, "GET", "/api/access");
      assert.equal(access.remoteAccess, false);
    });
  });

  test("on this computer the section sets the password, shows a token once and removes the access", async (t) => {
    await scenario(t, browser, { config: baseConfig() }, async (s, program) => {
      await s.waitText("#accessState", "Nicht freigegeben");
      assert.equal(await s.text("#accessTitle"), "Zugriff von anderen Rechnern");
      for (const id of ["#logoutBtn", "#insecureNotice", "#accessTokenBox", "#accessRemoveRow"]) {
        assert.equal(await s.isHidden(id), true, `${id} on this computer without a password`);
      }
      assert.deepEqual(await axeProblems(s.page), [], "section without a password");

      // The page's own checks send nothing.
      const refusals = [
        { password: "123456789", repeat: "123456789", message: TOO_SHORT },
        { password: "äöüß€äöü", repeat: "äöüß€äöü", message: TOO_SHORT }, // fewer characters than bytes
        { password: "0123456789", repeat: "0123456780", message: "Die Passwörter stimmen nicht überein" },
      ];
      for (const c of refusals) {
        await s.page.getByLabel("Neues Passwort").fill(c.password);
        await s.page.getByLabel("Passwort wiederholen").fill(c.repeat);
        await s.page.click("#accessSaveBtn");
        await s.waitToast(c.message, "error");
        await hideToast(s.page);
      }
      assert.deepEqual(s.actions(), []);

      await s.page.getByLabel("Neues Passwort").fill(PASSWORD);
      await s.page.getByLabel("Passwort wiederholen").fill(PASSWORD);
      await s.page.getByLabel("Passwort wiederholen").press("Enter");
      await s.waitToast("Zugriff von anderen Rechnern freigegeben", "success");
      await s.waitText("#accessState", "Freigegeben");
      assert.equal(await s.page.inputValue("#accessPassword"), "");
      assert.equal(await s.page.inputValue("#accessPasswordRepeat"), "");
      assert.equal(await s.text("#accessSaveBtn"), "Passwort ändern");
      assert.equal((await program.api("GET", "/api/access")).remoteAccess, true);
      assert.equal((await program.api("GET", "/api/state")).remoteAccess, true);
      assert.equal(await s.isHidden("#logoutBtn"), true, "no session on this computer");

      assert.equal(await s.text("#accessTokenState"), "Noch kein Token erzeugt.");
      await s.page.getByRole("button", { name: "Token erzeugen" }).click();
      await s.waitToast("Neues Token erzeugt – es wird nur jetzt angezeigt", "success");
      const token = await s.page.inputValue("#accessToken");
      assert.ok(token.length >= 16, `token "${token}"`);
      assert.equal(await s.page.evaluate(() => document.activeElement.id), "accessToken", "the token is focused for copying");
      assert.equal(await s.page.getAttribute("#accessToken", "readonly"), "");
      assert.match(await s.text("#accessTokenHint"), /nur jetzt angezeigt.*Authorization: Bearer <Token>.*authorization: credentials:/);
      await s.waitText("#accessTokenBtn", "Token ersetzen");
      assert.equal((await program.api("GET", "/api/access")).tokenSet, true);
      assert.deepEqual(await axeProblems(s.page), [], "section with a new token");

      await s.page.reload();
      await s.waitText("#accessState", "Freigegeben");
      assert.equal(await s.isHidden("#accessTokenShown"), true, "shown only once");
      assert.equal(await s.page.inputValue("#accessToken"), "");
      assert.equal(await s.text("#accessTokenState"), "Ein Token ist vorhanden. Ein neues ersetzt es.");

      await s.page.getByLabel("Neues Passwort").fill("ein-anderes-passwort");
      await s.page.getByLabel("Passwort wiederholen").fill("ein-anderes-passwort");
      await s.page.click("#accessSaveBtn");
      await s.waitToast("Passwort geändert", "success");

      // Escape takes the question back without sending anything.
      const sent = s.actions().length;
      await s.page.click("#accessRemoveBtn");
      assert.equal(await s.page.evaluate(() => document.activeElement.id), "accessRemoveYes");
      assert.match(await s.text("#accessRemoveQuestion"), /keinen Zugriff mehr/);
      await s.page.keyboard.press("Escape");
      assert.equal(await s.isHidden("#accessRemoveConfirm"), true);
      assert.equal(await s.page.evaluate(() => document.activeElement.id), "accessRemoveBtn");
      assert.equal(s.actions().length, sent);

      await s.page.click("#accessRemoveBtn");
      await s.page.getByRole("button", { name: "Endgültig entfernen" }).click();
      await s.waitToast("Zugriff von anderen Rechnern entfernt", "success");
      await s.waitText("#accessState", "Nicht freigegeben");
      assert.equal(await s.isHidden("#accessTokenBox"), true);
      assert.equal(await s.isHidden("#accessRemoveConfirm"), true);
      const access = await program.api("GET", "/api/access");
      assert.equal(access.remoteAccess, false);
      assert.equal(access.tokenSet, false);
    });
  });

  test("the token shown lets a program read from another computer; a new one replaces it", async (t) => {
    // Here only the test's calls from 127.0.0.2 come from another computer; the browser is local.
    const env = { ORVITANE_TEST_REMOTE_PEERS: "127.0.0.2" };
    await scenario(t, browser, { config: baseConfig(), env }, async (s, program) => {
      const read = (token) =>
        program.request("GET", "/api/state", { from: "127.0.0.2", headers: token ? { Authorization: `Bearer ${token}` } : {} });
      await s.page.getByLabel("Neues Passwort").fill(PASSWORD);
      await s.page.getByLabel("Passwort wiederholen").fill(PASSWORD);
      await s.page.click("#accessSaveBtn");
      await s.waitText("#accessState", "Freigegeben");

      await s.page.click("#accessTokenBtn");
      await s.waitToast("Neues Token erzeugt – es wird nur jetzt angezeigt", "success");
      const first = await s.page.inputValue("#accessToken");
      assert.equal((await read(first)).status, 200);
      assert.notEqual((await read("")).status, 200, "without the token");

      await s.page.click("#accessTokenBtn");
      await until(async () => {
        const value = await s.page.inputValue("#accessToken");
        return value && value !== first;
      }, "the new token");
      const second = await s.page.inputValue("#accessToken");
      assert.equal((await read(second)).status, 200);
      assert.notEqual((await read(first)).status, 200, "the old token no longer counts");
    });
  });

  test("without the access routes the page works as before", async (t) => {
    await scenario(t, browser, { config: baseConfig(), open: false }, async (s, program) => {
      // A program from before the access settings: no route, no field in the state.
      await s.page.route("**/api/access", (route) => route.fulfill({ status: 404, contentType: "text/plain", body: "404 page not found\n" }));
      await s.page.route("**/api/state", async (route) => {
        const response = await route.fetch();
        const state = await response.json();
        delete state.remoteAccess;
        await route.fulfill({ response, json: state });
      });
      await s.page.goto(program.url);
      await s.waitText("#pill", "Gestoppt");
      await s.waitText("#accessState", "unbekannt");
      assert.equal(await s.text("#accessInfo"), "Der Zugriffsstatus ist nicht verfügbar.");
      for (const id of ["#accessForm", "#accessTokenBox", "#accessRemoveRow", "#logoutBtn", "#insecureNotice", "#toast"]) {
        assert.equal(await s.isHidden(id), true, id);
      }
      await s.waitForPolls(3);
      const asked = s.requests.filter((r) => r.path === "/api/access").length;
      assert.equal(asked, 1, "asked once, not with every poll");

      await s.page.fill("#interval", "8");
      await s.page.click("#saveBtn");
      await s.waitToast("Konfiguration gespeichert", "success");
      assert.equal(program.readConfig().intervalSeconds, 8);
      assert.equal(await s.text("#pill"), "Gestoppt");
    });
  });
});
