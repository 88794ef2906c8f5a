// Renders the whole console page over the fake core, for the panel tests.
import { render, type RenderResult } from "@testing-library/react";
import { App } from "../App";
import { createConsole, type Console } from "../console/console";
import type { AccountService, AccountSession, AccountUser, SessionListener } from "../account/types";
import { coreTalkback } from "../surroundings/talkback";
import { FakeCore } from "./fakeCore";
import { ManualClock } from "./manualClock";
import { MemoryStorage } from "./memoryStorage";

export const FAKE_HINTS: Record<string, string> = { openai: "sk-p…9f2a", anthropic: "sk-a…77c1", grok: "xai-…0b3e" };

// An account whose session the test switches.
export class FakeAccount implements AccountService {
  readonly kind = "device" as const;
  private listeners = new Set<SessionListener>();
  constructor(private user: AccountUser | null = { id: "user-ada", email: "ada@example.com" }) {}
  private session(): AccountSession | null {
    return this.user ? { user: this.user } : null;
  }
  getSession = async () => this.session();
  onSessionChange = (listener: SessionListener) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  signIn = async () => undefined;
  signOut = async () => this.change(null);
  updatePassword = async () => undefined;
  listTokens = async () => [];
  upsertToken = async () => undefined;
  deleteToken = async () => undefined;
  change(user: AccountUser | null): void {
    this.user = user;
    for (const listener of this.listeners) listener(this.session());
  }
}

export interface Harness extends RenderResult {
  core: FakeCore;
  console: Console;
  storage: MemoryStorage;
  account: FakeAccount;
  clock: ManualClock;
}

export interface HarnessOptions {
  core?: FakeCore;
  storage?: MemoryStorage;
  account?: FakeAccount;
  hints?: Record<string, string>;
  expandedBeforeRender?: boolean;
  startNotice?: string;
}

const SESSION = "9b2f4c1e-8d3a-4f6b-9c0d-1e2f3a4b5c6d";

// A fixed, instant identity keeps the tests independent of the curve math.
const identity = {
  generate: async () => ({ publicKey: "ab".repeat(32), privateKey: "cd".repeat(48) }),
  sign: async () => "ef".repeat(64),
};

export function renderConsole(options: HarnessOptions = {}): Harness {
  const core = options.core ?? new FakeCore();
  const hints = options.hints ?? FAKE_HINTS;
  core.on("vault_key_hint", (args) => hints[args.provider as string] ?? null);
  core.on("set_toolbar_expanded", () => null);
  core.on("start_resize", () => null);
  core.install();
  const storage = options.storage ?? new MemoryStorage();
  const account = options.account ?? new FakeAccount();
  const clock = new ManualClock();
  const console = createConsole({ clock, storage, random: () => 0.5, randomUUID: () => SESSION, identity });
  const result = render(<App console={console} account={account} talkback={coreTalkback()} expandedBeforeRender={options.expandedBeforeRender} startNotice={options.startNotice} />);
  return { ...result, core, console, storage, account, clock };
}
