// The console with all six channels LIVE against substitute servers: the loopback program (its hosted
// strips reach servers on fixed loopback ports) in a home of its own, a key stored for each hosted
// channel and a signed-in user (a hosted strip is LIVE once the signed-in frame has its key's hint).
import { rmSync } from "node:fs";

import { clickText, signIn, useLocalEndpoints, waitForStrip } from "./console_page.mjs";
import { LOOPBACK_PORTS, loopbackBinaryPath, makeHome, startApp } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

export const STRIPS = {
  grok: { short: "CH_01 // GROK", button: "GROK", provider: "grok", key: "xai-six-channels-000000000000" },
  claude: { short: "CH_02 // CLAUDE", button: "CLAUDE", provider: "anthropic", key: "sk-ant-six-channels-0000000000" },
  dream: { short: "CH_03 // DREAM_M", button: "DREAM_M", provider: "openai", key: "sk-six-channels-000000000000" },
  ollama: { short: "CH_04 // OLLAMA", button: "OLLAMA" },
  lmstudio: { short: "CH_05 // LMSTUDIO", button: "LM STUDIO" },
  vllm: { short: "CH_06 // VLLM", button: "VLLM" },
};
export const HOSTED = ["grok", "claude", "dream"];

// Starts one server per channel (`serverOptions(name)` adds to each one's options) and the app with
// every strip LIVE. `close()` deletes the stored keys (the keyring is shared), stops the app and the
// servers and removes the home; it answers the app's exit status.
export async function startSixChannels(serverOptions = () => ({})) {
  const servers = {};
  for (const name of Object.keys(STRIPS)) {
    servers[name] = await startModelServer({ name, port: LOOPBACK_PORTS[name] ?? 0, ...serverOptions(name) });
  }
  const fresh = makeHome("ombrix-six-channels-");
  let app;
  const close = async () => {
    for (const name of HOSTED) await app?.invoke("vault_delete_key", { provider: STRIPS[name].provider }).catch(() => undefined);
    const status = await app?.stop();
    for (const server of Object.values(servers)) await server.close();
    rmSync(fresh.home, { recursive: true, force: true });
    return status;
  };
  try {
    app = await startApp({ env: fresh.env, binary: loopbackBinaryPath() });
    for (const name of HOSTED) {
      const stored = await app.invoke("vault_store_key", { provider: STRIPS[name].provider, key: STRIPS[name].key });
      if ("error" in stored) throw new Error(`storing the ${name} key: ${stored.error}`);
    }
    await signIn(app, "six@example.com", "correct horse");
    await useLocalEndpoints(app, { ollama: servers.ollama.port, lmstudio: servers.lmstudio.port, vllm: servers.vllm.port });
    for (const { short } of Object.values(STRIPS)) await waitForStrip(app, short, (strip) => strip.status === "LIVE", "LIVE");
  } catch (error) {
    await close().catch(() => undefined);
    throw error;
  }
  return { app, servers, close };
}
