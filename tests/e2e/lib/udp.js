// Peers and masters played over UDP on loopback addresses only.
import dgram from "node:dgram";

function assertLoopback(address) {
  if (!/^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(address)) {
    throw new Error(`refusing to use ${address}: tests stay on 127.0.0.0/8`);
  }
}

async function bind(address, port = 0) {
  assertLoopback(address);
  const socket = dgram.createSocket("udp4");
  await new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.bind(port, address, () => {
      socket.off("error", reject);
      resolve();
    });
  });
  return socket;
}

// A UDP port that was free a moment ago, for the master to listen on.
export async function freeUdpPort() {
  const socket = await bind("127.0.0.1");
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

// A slave that sends heartbeats from its own loopback address.
export class FakeSlave {
  static async open(address, { masterPort, id = "", bootMs = 1_700_000_000_000 }) {
    const slave = new FakeSlave();
    slave.socket = await bind(address);
    slave.address = address;
    slave.masterPort = masterPort;
    slave.id = id;
    slave.bootMs = bootMs;
    slave.acks = 0;
    slave.socket.on("message", () => {
      slave.acks += 1;
    });
    return slave;
  }

  // Resolves once the datagram has left, so that closing right after it loses nothing.
  beat() {
    const message = { v: 1, type: "heartbeat", id: this.id, ts: Date.now(), boot: this.bootMs };
    return new Promise((resolve, reject) => {
      this.socket.send(JSON.stringify(message), this.masterPort, "127.0.0.1", (err) => (err ? reject(err) : resolve()));
    });
  }

  // Beats at once and then every periodMs until stopped.
  beatEvery(periodMs) {
    const send = () => this.beat().catch(() => {});
    send();
    this.timer = setInterval(send, periodMs);
  }

  stopBeating() {
    clearInterval(this.timer);
  }

  async close() {
    this.stopBeating();
    await new Promise((resolve) => this.socket.close(resolve));
  }
}

// A master that answers every heartbeat with an ack carrying the timing it dictates.
export class ScriptedMaster {
  static async open({ intervalMs, missed, bootMs = 1_690_000_000_000 }) {
    const master = new ScriptedMaster();
    master.socket = await bind("127.0.0.1");
    master.port = master.socket.address().port;
    master.intervalMs = intervalMs;
    master.missed = missed;
    master.bootMs = bootMs;
    master.answering = true;
    master.heartbeats = [];
    master.socket.on("message", (data, from) => {
      let message;
      try {
        message = JSON.parse(data.toString());
      } catch {
        return;
      }
      if (message.type !== "heartbeat") return;
      master.heartbeats.push(message);
      if (!master.answering || !from.address.startsWith("127.")) return;
      const ack = {
        v: 1,
        type: "ack",
        id: "master",
        ts: Date.now(),
        boot: master.bootMs,
        intervalMs: master.intervalMs,
        missed: master.missed,
      };
      master.socket.send(JSON.stringify(ack), from.port, from.address);
    });
    return master;
  }

  async close() {
    await new Promise((resolve) => this.socket.close(resolve));
  }
}
