// The hosted channels' signing key pairs: made once the page has painted, one channel after another.
import { HOSTED_CHANNELS } from "../state/channels";
import type { ConsoleContext } from "./context";
import * as controls from "./controls";
import { generateIdentityKeyPair, signPrompt, type IdentityKeyPair } from "./identity";

export interface Identity {
  generate(): Promise<IdentityKeyPair>;
  sign(prompt: string, privateKey: string): Promise<string>;
}

export const ed25519Identity: Identity = { generate: generateIdentityKeyPair, sign: signPrompt };

export async function generateIdentities(context: ConsoleContext, identity: Identity): Promise<void> {
  for (const key of HOSTED_CHANNELS) {
    try {
      const pair = await identity.generate();
      context.apply((state) => controls.setIdentity(state, key, pair.publicKey, pair.privateKey));
    } catch {
      // The channel stays unsigned; the others still get keys.
    }
  }
}
