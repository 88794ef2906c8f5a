// The custom port blocklist: what may be added, and the list kept ascending.

export type PortAddition = { list: number[] } | { error: string };

// Only plain decimal digits name a port: "1e3" or "8080.5" would otherwise be read as another port.
export function addBlockedPort(list: readonly number[], text: string): PortAddition {
  const digits = text.trim();
  if (!/^[0-9]+$/.test(digits)) return { error: "A port is a whole number from 1 to 65535, digits only." };
  const port = Number(digits);
  if (port < 1 || port > 65535) return { error: `Port ${digits.replace(/^0+(?=.)/, "")} is out of range: use 1 to 65535.` };
  if (list.includes(port)) return { error: `Port ${port} is already blocked.` };
  return { list: [...list, port].sort((a, b) => a - b) };
}

export function removeBlockedPort(list: readonly number[], port: number): number[] {
  return list.filter((p) => p !== port);
}
