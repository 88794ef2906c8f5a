// The custom port blocklist: what may be added, and the list kept ascending.

// The new list, or undefined when the text is not a port or the port is already listed.
export function addBlockedPort(list: readonly number[], text: string): number[] | undefined {
  const port = Number.parseInt(text, 10);
  if (Number.isNaN(port) || port < 1 || port > 65535 || list.includes(port)) return undefined;
  return [...list, port].sort((a, b) => a - b);
}

export function removeBlockedPort(list: readonly number[], port: number): number[] {
  return list.filter((p) => p !== port);
}
