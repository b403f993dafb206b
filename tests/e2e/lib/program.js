// Starts the built program on a loopback port with a private home and configuration folder.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

// ORVITANE_BIN wins; otherwise the first build folder that holds the program.
export function programPath() {
  if (process.env.ORVITANE_BIN) return path.resolve(process.env.ORVITANE_BIN);
  for (const dir of ["build/dev", "build/asan", "build/release", "build"]) {
    const candidate = path.join(repoRoot, dir, "orvitane");
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error("orvitane not built: set ORVITANE_BIN or build the target 'orvitane' into build/dev");
}

export function makeWorkDir(prefix = "orvitane-e2e-") {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const sub of ["home", "config", "data"]) fs.mkdirSync(path.join(dir, sub));
  return dir;
}

// A complete configuration with quiet alarms: no sound, no mail.
export function baseConfig(overrides = {}) {
  const config = {
    mode: "master",
    intervalSeconds: 5,
    missedBeats: 3,
    autoStart: false,
    master: { listenPort: 7777, slaves: [] },
    slave: { masterHost: "", masterPort: 7777, id: "" },
    alerts: {
      audio: false,
      audioFile: "",
      mail: false,
      notifyRecovery: true,
      notifyReboot: true,
      repeatMinutes: 0,
      mailSettings: { host: "", port: 587, username: "", password: "", from: "", to: [], implicitTLS: false },
    },
  };
  return merge(config, overrides);
}

function merge(target, extra) {
  for (const [key, value] of Object.entries(extra)) {
    if (value && typeof value === "object" && !Array.isArray(value) && target[key] && typeof target[key] === "object") {
      merge(target[key], value);
    } else {
      target[key] = value;
    }
  }
  return target;
}

export class Program {
  // env: variables added to the program's environment, on every start.
  constructor(workDir, env = {}) {
    this.workDir = workDir;
    this.env = env;
    this.configPath = path.join(workDir, "config.json");
    this.output = "";
    this.child = null;
    this.url = null;
    this.port = 0;
  }

  writeConfig(config) {
    fs.writeFileSync(this.configPath, JSON.stringify(config, null, 2) + "\n");
  }

  readConfig() {
    return JSON.parse(fs.readFileSync(this.configPath, "utf8"));
  }

  // Starts the program; port 0 lets the system choose, a later restart passes the old port.
  async start(port = 0) {
    const env = {
      ...process.env,
      HOME: path.join(this.workDir, "home"),
      XDG_CONFIG_HOME: path.join(this.workDir, "config"),
      XDG_DATA_HOME: path.join(this.workDir, "data"),
      ...this.env,
    };
    delete env.ORVITANE_SMTP_PASSWORD;
    const args = ["-addr", `127.0.0.1:${port}`, "-config", this.configPath, "-no-browser"];
    const child = spawn(programPath(), args, { env, stdio: ["ignore", "pipe", "pipe"] });
    this.child = child;
    const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
    this.exited = exited;
    const banner = new Promise((resolve, reject) => {
      let pending = "";
      child.stdout.on("data", (chunk) => {
        const text = chunk.toString();
        this.output += text;
        pending += text;
        const match = pending.match(/^\s*GUI:\s+(http:\/\/127\.0\.0\.1:(\d+))\s*$/m);
        if (match) {
          pending = "";
          resolve({ url: match[1], port: Number(match[2]) });
        }
      });
      child.stderr.on("data", (chunk) => {
        this.output += chunk.toString();
      });
      exited.then(({ code, signal }) =>
        reject(new Error(`orvitane ended before its banner (code ${code}, signal ${signal}):\n${this.output}`))
      );
    });
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no banner within 60 s:\n${this.output}`)), 60_000);
    });
    try {
      const { url, port: bound } = await Promise.race([banner, timeout]);
      this.url = url;
      this.port = bound;
    } finally {
      clearTimeout(timer);
    }
    return this;
  }

  // Ends the program as Ctrl+C would; it must end on its own.
  async stop() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    child.kill("SIGTERM");
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), 20_000);
    });
    const result = await Promise.race([this.exited, late]);
    clearTimeout(timer);
    if (result === null) {
      child.kill("SIGKILL");
      await this.exited;
      throw new Error(`orvitane did not end within 20 s of SIGTERM:\n${this.output}`);
    }
  }

  // Calls the API from the test itself (no Origin header, as a script would).
  async api(method, route, body) {
    const res = await fetch(this.url + route, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await res.json();
    if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${data.error}`);
    return data;
  }

  // Calls the API from another loopback source address, so that the program sees a client other
  // than the browser's. Resolves to the status, the headers and the body's text.
  request(method, route, { from, body, headers = {} } = {}) {
    if (!/^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(from)) throw new Error(`refusing source ${from}: tests stay on 127.0.0.0/8`);
    const url = new URL(this.url + route);
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const sent = { ...headers };
    if (payload !== undefined) sent["Content-Type"] = "application/json";
    return new Promise((resolve, reject) => {
      const req = http.request(
        { host: url.hostname, port: url.port, path: url.pathname + url.search, method, headers: sent, localAddress: from },
        (res) => {
          let text = "";
          res.setEncoding("utf8");
          res.on("data", (chunk) => {
            text += chunk;
          });
          res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text }));
          res.on("error", reject);
        }
      );
      req.on("error", reject);
      req.end(payload);
    });
  }

  // request() for a JSON answer that must succeed.
  async apiFrom(from, method, route, body) {
    const res = await this.request(method, route, { from, body });
    const data = JSON.parse(res.text);
    if (res.status !== 200) throw new Error(`${method} ${route} from ${from}: ${res.status} ${data.error}`);
    return data;
  }
}

export async function startProgram(config, workDir = makeWorkDir(), env = {}) {
  const program = new Program(workDir, env);
  if (config) program.writeConfig(config);
  await program.start();
  return program;
}
