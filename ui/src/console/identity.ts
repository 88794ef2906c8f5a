// Per-channel Ed25519 identities for hosted requests. The page's engine has no Ed25519 in WebCrypto,
// so the curve math comes from @noble/ed25519 and only SHA-512 from WebCrypto.
import * as ed from "@noble/ed25519";

export interface IdentityKeyPair {
  // Raw 32-byte public key, lowercase hex.
  publicKey: string;
  // PKCS#8 DER of the private key, lowercase hex.
  privateKey: string;
}

// SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING (32 bytes) } }:
// every Ed25519 PKCS#8 key without a public key starts with these 16 bytes, then the 32-byte seed.
const PKCS8_ED25519_PREFIX = "302e020100300506032b657004220420";
const SEED_HEX_LENGTH = 64;

ed.etc.sha512Async = async (...messages: Uint8Array[]): Promise<Uint8Array> =>
  new Uint8Array(await globalThis.crypto.subtle.digest("SHA-512", ed.etc.concatBytes(...messages)));

export function encodePkcs8PrivateKey(seed: Uint8Array): string {
  return PKCS8_ED25519_PREFIX + ed.etc.bytesToHex(seed);
}

export function decodePkcs8PrivateKey(hex: string): Uint8Array {
  const lower = hex.toLowerCase();
  if (!lower.startsWith(PKCS8_ED25519_PREFIX) || lower.length !== PKCS8_ED25519_PREFIX.length + SEED_HEX_LENGTH) {
    throw new Error("Not a PKCS#8 Ed25519 private key");
  }
  return ed.etc.hexToBytes(lower.slice(PKCS8_ED25519_PREFIX.length));
}

export async function generateIdentityKeyPair(): Promise<IdentityKeyPair> {
  const seed = ed.utils.randomPrivateKey();
  const publicKey = await ed.getPublicKeyAsync(seed);
  return { publicKey: ed.etc.bytesToHex(publicKey), privateKey: encodePkcs8PrivateKey(seed) };
}

// Signs the UTF-8 bytes of the prompt; the 64-byte signature as 128 lowercase hex characters.
export async function signPrompt(prompt: string, privateKey: string): Promise<string> {
  const seed = decodePkcs8PrivateKey(privateKey);
  const signature = await ed.signAsync(new TextEncoder().encode(prompt), seed);
  return ed.etc.bytesToHex(signature);
}

export async function verifyPromptSignature(prompt: string, signature: string, publicKey: string): Promise<boolean> {
  try {
    return await ed.verifyAsync(signature, new TextEncoder().encode(prompt), publicKey);
  } catch {
    return false;
  }
}

// "abcdefgh…stuvwxyz" for keys of 16 characters or more.
export function shortKey(key: string): string {
  return key.length < 16 ? key : `${key.slice(0, 8)}\u2026${key.slice(-8)}`;
}
