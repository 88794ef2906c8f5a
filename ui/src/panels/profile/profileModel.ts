// The profile page's state and operations, without React: key hints and inputs, token cards,
// password change, the environment sweep, SIEM settings and the custom blocklist. Everything here is
// reset each time the page opens.
import type { AccountService, TokenRow } from "../../account";
import type { Console } from "../../console";
import type { Clock, CommandBridge, KeyValueStorage, TimerId } from "../../surroundings/deps";
import { SIEM_WEBHOOK_PROVIDER } from "../../state/channels";
import { readCustomBlocklist, readSiemWebhookUrl, writeCustomBlocklist, writeSiemWebhookUrl } from "../../state/settings";
import { createStore, type Store } from "../../state/store";
import { addBlockedPort, removeBlockedPort } from "../../profileSettings/blocklist";
import { siemTestEvent } from "../../profileSettings/siem";
import { runEnvironmentSweep, type FoundServer, type HttpProbe } from "../../profileSettings/sweep";
import { deleteKey, loadSectionHints, saveKey, type HintMap } from "./keys";
import { PASSWORD_UPDATED, passwordProblem } from "./password";
import { EMPTY_TOKEN_ENTRY, isEntryEmpty, tokenRowFromEntry, type TokenEntry } from "../../state/tokens";

export const SAVED_FLASH_MS = 2000;
export const PASSWORD_SUCCESS_MS = 4000;

export type SiemTestState = "idle" | "sending" | "ok" | "error";

export interface ProfileState {
  hints: HintMap;
  hintsLoading: boolean;
  // Each failure is shown in the section where the action was taken.
  keysError: string;
  tokensError: string;
  siemError: string;
  siemUrlSaved: boolean;
  keysOpen: boolean;
  tokensOpen: boolean;
  keyInputs: Record<string, string>;
  savedKeys: Record<string, boolean>;
  tokenRows: Record<string, TokenRow>;
  tokensLoaded: boolean;
  tokenEntries: Record<string, TokenEntry>;
  savedTokens: Record<string, boolean>;
  password: { next: string; confirm: string; error: string; success: string; working: boolean };
  scanning: boolean;
  scanLog: readonly string[];
  foundServers: Record<string, FoundServer>;
  siemUrl: string;
  siemTest: SiemTestState;
  siemTestError: string;
  blocklist: readonly number[];
  portInput: string;
  // Why the typed port was not added.
  portError: string;
}

function initialState(storage: KeyValueStorage): ProfileState {
  return {
    hints: {},
    hintsLoading: false,
    keysError: "",
    tokensError: "",
    siemError: "",
    siemUrlSaved: false,
    keysOpen: false,
    tokensOpen: false,
    keyInputs: {},
    savedKeys: {},
    tokenRows: {},
    tokensLoaded: false,
    tokenEntries: {},
    savedTokens: {},
    password: { next: "", confirm: "", error: "", success: "", working: false },
    scanning: false,
    scanLog: [],
    foundServers: {},
    siemUrl: readSiemWebhookUrl(storage),
    siemTest: "idle",
    siemTestError: "",
    blocklist: readCustomBlocklist(storage),
    portInput: "",
    portError: "",
  };
}

export interface ProfileDeps {
  bridge: CommandBridge;
  storage: KeyValueStorage;
  clock: Clock;
  account: AccountService;
  console: Pick<Console, "applyLocalDetection">;
  httpProbe?: HttpProbe;
  // A key was stored or deleted: whoever shows key hints elsewhere reloads them.
  onKeysChanged?(): void;
}

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function createProfileModel(deps: ProfileDeps) {
  const { bridge, storage, clock, account } = deps;
  const store: Store<ProfileState> = createStore(initialState(storage));
  const update = (change: (state: ProfileState) => ProfileState): void => store.update(change);
  const set = (patch: Partial<ProfileState>): void => update((state) => ({ ...state, ...patch }));
  const timers = new Set<TimerId>();

  function after(ms: number, run: () => void): void {
    const id = clock.setTimeout(() => {
      timers.delete(id);
      run();
    }, ms);
    timers.add(id);
  }

  function flag(field: "savedKeys" | "savedTokens", provider: string, on: boolean): void {
    update((state) => ({ ...state, [field]: { ...state[field], [provider]: on } }));
  }

  function flashSaved(field: "savedKeys" | "savedTokens", provider: string): void {
    flag(field, provider, true);
    after(SAVED_FLASH_MS, () => flag(field, provider, false));
  }

  // ---- keys ----
  async function refreshHints(): Promise<void> {
    set({ hintsLoading: true, keysError: "" });
    const { hints, error } = await loadSectionHints(bridge);
    set({ hints, keysError: error, hintsLoading: false });
  }

  function setKeyInput(provider: string, text: string): void {
    update((state) => ({ ...state, keyInputs: { ...state.keyInputs, [provider]: text } }));
  }

  function keyError(provider: string, error: string): Partial<ProfileState> {
    return provider === SIEM_WEBHOOK_PROVIDER ? { siemError: error } : { keysError: error };
  }

  async function saveProviderKey(provider: string): Promise<void> {
    const outcome = await saveKey(bridge, provider, store.getState().keyInputs[provider] ?? "");
    if (outcome.kind === "skipped") return;
    if (outcome.kind === "error") {
      set(keyError(provider, outcome.error));
      return;
    }
    set(keyError(provider, ""));
    deps.onKeysChanged?.();
    setKeyInput(provider, "");
    const hint = outcome.hint;
    if (hint !== undefined) update((state) => ({ ...state, hints: { ...state.hints, [provider]: hint } }));
    flashSaved("savedKeys", provider);
  }

  async function deleteProviderKey(provider: string): Promise<void> {
    const { error } = await deleteKey(bridge, provider);
    if (error !== undefined) {
      set(keyError(provider, error));
      return;
    }
    set(keyError(provider, ""));
    deps.onKeysChanged?.();
    update((state) => {
      const hints = { ...state.hints };
      delete hints[provider];
      return { ...state, hints };
    });
  }

  // ---- tokens ----
  async function loadTokens(): Promise<void> {
    try {
      const rows = await account.listTokens();
      set({ tokenRows: Object.fromEntries(rows.map((row) => [row.provider, row])), tokensLoaded: true });
    } catch {
      set({ tokenRows: {}, tokensLoaded: true });
    }
  }

  function setTokenEntry(provider: string, patch: Partial<TokenEntry>): void {
    update((state) => ({
      ...state,
      tokenEntries: { ...state.tokenEntries, [provider]: { ...(state.tokenEntries[provider] ?? EMPTY_TOKEN_ENTRY), ...patch } },
    }));
  }

  async function saveToken(provider: string): Promise<void> {
    const entry = store.getState().tokenEntries[provider] ?? EMPTY_TOKEN_ENTRY;
    if (isEntryEmpty(entry)) return;
    const row = tokenRowFromEntry(provider, entry);
    try {
      await account.upsertToken(row, new Date(clock.now()).toISOString());
    } catch (error) {
      set({ tokensError: message(error) });
      return;
    }
    set({ tokensError: "" });
    update((state) => ({
      ...state,
      tokenRows: { ...state.tokenRows, [provider]: row },
      tokenEntries: { ...state.tokenEntries, [provider]: EMPTY_TOKEN_ENTRY },
    }));
    flashSaved("savedTokens", provider);
  }

  async function deleteToken(provider: string): Promise<void> {
    try {
      await account.deleteToken(provider);
    } catch (error) {
      set({ tokensError: message(error) });
      return;
    }
    set({ tokensError: "" });
    update((state) => {
      const tokenRows = { ...state.tokenRows };
      delete tokenRows[provider];
      return { ...state, tokenRows };
    });
  }

  // ---- password ----
  function setPasswordFields(patch: { next?: string; confirm?: string }): void {
    update((state) => ({ ...state, password: { ...state.password, ...patch } }));
  }

  async function changePassword(): Promise<void> {
    const { next, confirm } = store.getState().password;
    const problem = passwordProblem(next, confirm);
    update((state) => ({ ...state, password: { ...state.password, error: problem ?? "", success: "", working: !problem } }));
    if (problem) return;
    try {
      await account.updatePassword(next);
      update((state) => ({ ...state, password: { next: "", confirm: "", error: "", success: PASSWORD_UPDATED, working: false } }));
      after(PASSWORD_SUCCESS_MS, () => update((state) => ({ ...state, password: { ...state.password, success: "" } })));
    } catch (error) {
      update((state) => ({ ...state, password: { ...state.password, error: message(error), working: false } }));
    }
  }

  // ---- environment sweep ----
  async function detectEnvironment(): Promise<void> {
    if (store.getState().scanning) return;
    set({ scanning: true, foundServers: {}, scanLog: [] });
    const log = (line: string): void => update((state) => ({ ...state, scanLog: [...state.scanLog, line] }));
    const result = await runEnvironmentSweep({ bridge, httpProbe: deps.httpProbe }, log);
    update((state) => ({
      ...state,
      keyInputs: { ...state.keyInputs, ...result.keyInputs },
      tokenEntries: { ...state.tokenEntries, ...result.tokenEntries },
    }));
    deps.console.applyLocalDetection(result.found);
    set({ foundServers: result.found, scanning: false });
  }

  // ---- SIEM ----
  function saveSiemUrl(): void {
    const url = store.getState().siemUrl.trim();
    writeSiemWebhookUrl(storage, url);
    set({ siemUrl: url, siemUrlSaved: true });
    after(SAVED_FLASH_MS, () => set({ siemUrlSaved: false }));
  }

  async function sendSiemTest(): Promise<void> {
    const { siemUrl, siemTest } = store.getState();
    const url = siemUrl.trim();
    if (url === "" || siemTest === "sending" || !bridge.available()) return;
    set({ siemTest: "sending", siemTestError: "" });
    try {
      await bridge.invoke("post_siem_event", { url, event: siemTestEvent(clock.now()) });
      set({ siemTest: "ok" });
    } catch (error) {
      set({ siemTest: "error", siemTestError: message(error) });
    }
  }

  // ---- blocklist ----
  function addPort(): void {
    const { blocklist, portInput } = store.getState();
    const added = addBlockedPort(blocklist, portInput);
    if ("error" in added) {
      set({ portError: added.error });
      return;
    }
    writeCustomBlocklist(storage, added.list);
    set({ blocklist: added.list, portInput: "", portError: "" });
  }

  function removePort(port: number): void {
    const next = removeBlockedPort(store.getState().blocklist, port);
    writeCustomBlocklist(storage, next);
    set({ blocklist: next });
  }

  return {
    store,
    open(): void {
      void refreshHints();
      void loadTokens();
    },
    close(): void {
      for (const id of timers) clock.clearTimeout(id);
      timers.clear();
      store.close();
    },
    toggleKeys: () => update((state) => ({ ...state, keysOpen: !state.keysOpen })),
    toggleTokens: () => update((state) => ({ ...state, tokensOpen: !state.tokensOpen })),
    refreshHints,
    setKeyInput,
    saveProviderKey,
    deleteProviderKey,
    setTokenEntry,
    saveToken,
    deleteToken,
    setPasswordFields,
    changePassword,
    detectEnvironment,
    setSiemUrl: (url: string) => set({ siemUrl: url }),
    saveSiemUrl,
    saveSiemAuth: () => saveProviderKey(SIEM_WEBHOOK_PROVIDER),
    deleteSiemAuth: () => deleteProviderKey(SIEM_WEBHOOK_PROVIDER),
    sendSiemTest,
    setPortInput: (text: string) => set({ portInput: text, portError: "" }),
    addPort,
    removePort,
  };
}

export type ProfileModel = ReturnType<typeof createProfileModel>;
