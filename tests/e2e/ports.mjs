// Who holds a TCP port of this machine, so that a test or bench that needs a fixed port says so at once
// (from /proc/net/tcp{,6} and the processes' descriptors) instead of failing later against a stranger.
import { readdirSync, readFileSync, readlinkSync } from "node:fs";

function socketsOn(port) {
  const found = [];
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text;
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10) continue;
      const local = fields[1];
      // Inode 0: TIME_WAIT and the like, owned by nobody and no bar to listening.
      if (Number.parseInt(local.slice(local.lastIndexOf(":") + 1), 16) !== port || fields[9] === "0") continue;
      const socket = { inode: fields[9], listening: fields[3] === "0A" };
      if (socket.listening) found.unshift(socket);
      else found.push(socket);
    }
  }
  return found;
}

function ownersOf(inode) {
  const wanted = `socket:[${inode}]`;
  const owners = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    let fds;
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    const holds = fds.some((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`) === wanted;
      } catch {
        return false;
      }
    });
    if (!holds) continue;
    let command = "";
    try {
      command = readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0+$/, "").replaceAll("\0", " ");
    } catch {
      // gone meanwhile
    }
    owners.push(`pid ${pid} (${command.length > 160 ? `${command.slice(0, 157)}...` : command})`);
  }
  return owners;
}

// "pid 1234 (node bench/stream_page_bench.mjs)", or what is known of the socket.
export function portHolder(port) {
  const [socket] = socketsOn(port);
  if (!socket) return "a socket not in /proc/net/tcp (another network namespace?)";
  const owners = ownersOf(socket.inode);
  const kind = socket.listening ? "" : " (a connection, not a listener)";
  if (owners.length === 0) return `a process this user cannot see, socket inode ${socket.inode}${kind}`;
  return owners.join(", ") + kind;
}

// The error for a fixed port that could not be listened on: named port and holder when it was taken.
export function listenError(port, error, what = "this test") {
  if (error?.code !== "EADDRINUSE" || !port) return error;
  return new Error(`loopback port ${port} is taken by ${portHolder(port)}; ${what} needs it free (stop that process, or wait for it)`);
}
