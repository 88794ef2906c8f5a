import { webcrypto } from "node:crypto";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDeviceAccountService, type AccountService, type AccountStorage, type AccountUser } from "../../account";
import { STORAGE_KEYS } from "../../state/settings";
import { FakeCore } from "../../testing/fakeCore";
import { ManualClock } from "../../testing/manualClock";
import { MemoryStorage } from "../../testing/memoryStorage";
import { ProfilePage } from "./ProfilePage";
import { SignInDialog } from "./SignInDialog";

class AccountMemory extends MemoryStorage implements AccountStorage {
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

let core: FakeCore;
let storage: MemoryStorage;
let clock: ManualClock;
let account: AccountService;
let user: AccountUser;
const applyLocalDetection = vi.fn();
const vault = new Map<string, string>();

beforeEach(async () => {
  core = new FakeCore().install();
  storage = new MemoryStorage();
  clock = new ManualClock();
  vault.clear();
  applyLocalDetection.mockReset();
  core.on("vault_key_hint", (args) => {
    const key = vault.get(args.provider as string);
    return key === undefined ? null : `${key.slice(0, 3)}…${key.slice(-2)}`;
  });
  core.on("vault_store_key", (args) => void vault.set(args.provider as string, args.key as string));
  core.on("vault_delete_key", (args) => void vault.delete(args.provider as string));
  account = createDeviceAccountService({
    storage: new AccountMemory(),
    crypto: webcrypto as unknown as Crypto,
    randomUUID: () => "user-1",
    iterations: 1000,
  });
  await account.createAccount!("me@example.com", "secret-1");
  user = (await account.getSession())!.user;
});

afterEach(() => {
  cleanup();
  core.uninstall();
});

function renderProfile(signedIn: AccountUser | null = user) {
  const onSignIn = vi.fn();
  render(
    <ProfilePage console={{ applyLocalDetection }} account={account} user={signedIn} onSignIn={onSignIn} storage={storage} clock={clock} />,
  );
  return onSignIn;
}

async function openKeys() {
  fireEvent.click(screen.getByRole("button", { name: /API Keys/ }));
  await waitFor(() => expect(screen.queryByText("Loading credentials…")).toBeNull());
}

const keyCard = (provider: string) => screen.getByTestId(`key-card-${provider}`);
const tokenCard = (provider: string) => screen.getByTestId(`token-card-${provider}`);

describe("profile page", () => {
  it("asks for a sign-in while signed out", () => {
    const onSignIn = renderProfile(null);
    expect(screen.getByText("You must be signed in to view your profile.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /SIGN IN/ }));
    expect(onSignIn).toHaveBeenCalledOnce();
  });

  it("shows the account and refuses a five-character password locally, whatever the confirmation", async () => {
    renderProfile();
    expect(within(screen.getByRole("region", { name: "Account" })).getByText("me@example.com")).toBeInTheDocument();
    const section = screen.getByRole("region", { name: "Change Password" });
    const [next, confirm] = within(section).getAllByDisplayValue("");
    const update = vi.spyOn(account, "updatePassword");
    for (const confirmation of ["abcde", "other"]) {
      fireEvent.change(next, { target: { value: "abcde" } });
      fireEvent.change(confirm, { target: { value: confirmation } });
      fireEvent.click(within(section).getByRole("button", { name: "UPDATE PASSWORD" }));
      expect(await within(section).findByText("Password must be at least 6 characters.")).toBeInTheDocument();
    }
    fireEvent.change(next, { target: { value: "abcdef" } });
    fireEvent.change(confirm, { target: { value: "abcdeg" } });
    fireEvent.click(within(section).getByRole("button", { name: "UPDATE PASSWORD" }));
    expect(await within(section).findByText("Passwords do not match.")).toBeInTheDocument();
    expect(update).not.toHaveBeenCalled();

    fireEvent.change(confirm, { target: { value: "abcdef" } });
    fireEvent.click(within(section).getByRole("button", { name: "UPDATE PASSWORD" }));
    expect(await within(section).findByText("Password updated successfully.")).toBeInTheDocument();
    expect(next).toHaveValue("");
    act(() => clock.advance(4000));
    expect(within(section).queryByText("Password updated successfully.")).toBeNull();
    expect(await account.getSession()).not.toBeNull();
  });

  it("stores a key trimmed, shows only its hint, and ignores a key of spaces", async () => {
    vault.set("siem_webhook", "Splunk abc-token");
    renderProfile();
    await openKeys();
    const card = keyCard("openai");
    expect(within(card).getByText("No key stored for this provider.")).toBeInTheDocument();
    const input = within(card).getByLabelText("OpenAI key");
    expect(input).toHaveAttribute("type", "password");
    expect(input).toHaveAttribute("placeholder", "sk-proj-••••••••");

    fireEvent.change(input, { target: { value: "   " } });
    expect(within(card).getByRole("button", { name: "SAVE" })).toBeDisabled();

    fireEvent.change(input, { target: { value: "  sk-proj-secret99  " } });
    fireEvent.click(within(card).getByRole("button", { name: "SAVE" }));
    await within(card).findByText("sk-…99");
    expect(core.callsOf("vault_store_key")).toEqual([{ provider: "openai", key: "sk-proj-secret99" }]);
    expect(input).toHaveValue("");
    expect(within(card).getByText("STORED")).toBeInTheDocument();
    expect(input).toHaveAttribute("placeholder", "Paste new key to replace…");
    expect(within(card).getByRole("button", { name: "UPDATE" })).toBeInTheDocument();
    expect(document.body.textContent).not.toContain("sk-proj-secret99");

    // The stored SIEM authorization value shows as its hint in the SIEM block.
    expect(within(screen.getByRole("region", { name: "SIEM Webhook" })).getByText("Spl…en")).toBeInTheDocument();

    fireEvent.click(within(card).getByRole("button", { name: "DELETE" }));
    expect(core.callsOf("vault_delete_key")).toEqual([]);
    fireEvent.click(within(card).getByRole("button", { name: /YES, DELETE/ }));
    await within(card).findByText("No key stored for this provider.");
  });

  it("shows the vault's refusal with its prefix and keeps the input", async () => {
    core.on("vault_store_key", () => {
      throw new Error("Secret Service is locked");
    });
    renderProfile();
    await openKeys();
    const input = within(keyCard("wandb")).getByLabelText("Weights & Biases key");
    fireEvent.change(input, { target: { value: "w-key" } });
    fireEvent.click(within(keyCard("wandb")).getByRole("button", { name: "SAVE" }));
    expect(await screen.findByText("Failed to store key: Secret Service is locked")).toBeInTheDocument();
    expect(input).toHaveValue("w-key");
  });

  it("shows LIMIT REACHED and a full bar for a row over its limit, and an update clears empty fields", async () => {
    await account.upsertToken({ provider: "anthropic", balance: 1200, monthly_limit: 1000, reset_date: "2025-03-05", notes: "team" }, "t");
    renderProfile();
    fireEvent.click(screen.getByRole("button", { name: /Token Management/ }));
    const card = await waitFor(() => tokenCard("anthropic"));
    expect(within(card).getByText("LIMIT REACHED")).toHaveClass("text-rose-400");
    expect(card.textContent).toContain("1,200 / 1,000 tokens");
    expect(within(card).getByRole("progressbar")).toHaveStyle({ width: "100%" });
    expect(within(card).getByRole("progressbar")).toHaveClass("bg-rose-500");
    expect(within(card).getByText("Resets: Mar 5")).toBeInTheDocument();
    expect(within(tokenCard("openai")).queryByText("ACTIVE")).toBeNull();

    fireEvent.change(within(card).getByLabelText("Anthropic Balance"), { target: { value: "300" } });
    fireEvent.click(within(card).getByRole("button", { name: "UPDATE TOKEN" }));
    await within(card).findByText("SAVED!");
    expect(await account.listTokens()).toEqual([{ provider: "anthropic", balance: 300, monthly_limit: null, reset_date: null, notes: null }]);
    expect(card.textContent).toContain("300 tokens");
    expect(within(card).getByText("ACTIVE")).toBeInTheDocument();
    act(() => clock.advance(2000));
    expect(within(card).getByRole("button", { name: "UPDATE TOKEN" })).toBeDisabled();
  });

  it("runs the sweep into the inputs: keys, balances, the Ollama endpoint, DETECTED, and arms channels", async () => {
    core.on("scan_local_ports", () => [
      { id: "ollama", label: "Ollama", port: 11500, online: true, models: ["llama3"] },
      { id: "lmstudio", label: "LM Studio", port: 1234, online: false, models: [] },
    ]);
    core.on("find_env_files", () => ["/Users/ann/app/.env"]);
    core.on("read_env_file", () => ({ OPENAI_API_KEY: "sk-a", DEEPSEEK_API_KEY: "sk-d", OPENAI_TOKEN_BALANCE: "5000" }));
    renderProfile();
    fireEvent.click(screen.getByRole("button", { name: /DETECT ENVIRONMENT/ }));
    await screen.findByText("[BUS] ollama → llama3 — channel(s) armed");
    expect(screen.getByText("[OK] Ollama detected on :11500 — 1 model(s): llama3")).toHaveClass("text-emerald-400");
    expect(screen.getByText("Ollama (Local):11500")).toBeInTheDocument();
    expect(applyLocalDetection).toHaveBeenCalledWith({ ollama: { port: 11500, models: ["llama3"] } });

    await openKeys();
    expect(within(keyCard("openai")).getByLabelText("OpenAI key")).toHaveValue("sk-a");
    expect(within(keyCard("deepseek")).getByLabelText("DeepSeek key")).toHaveValue("sk-d");
    expect(within(keyCard("ollama")).getByLabelText("Ollama (Local) key")).toHaveValue("http://localhost:11500");
    expect(within(keyCard("ollama")).getByText("DETECTED")).toBeInTheDocument();
    expect(within(keyCard("lmstudio")).queryByText("DETECTED")).toBeNull();
    expect(core.callsOf("vault_store_key")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: /Token Management/ }));
    const card = await waitFor(() => tokenCard("openai"));
    expect(within(card).getByLabelText("OpenAI Balance")).toHaveValue(5000);
    expect(within(card).getByLabelText("OpenAI Notes")).toHaveValue("Imported from .env (OPENAI_TOKEN_BALANCE)");
  });

  it("keeps the custom blocklist sorted and unique, refusing out-of-range ports", () => {
    storage.setItem(STORAGE_KEYS.customBlocklist, "[9000]");
    renderProfile();
    const field = screen.getByLabelText("Port to block");
    const add = screen.getByRole("button", { name: "ADD" });
    fireEvent.change(field, { target: { value: " 8080 " } });
    fireEvent.click(add);
    expect(field).toHaveValue("");
    expect(storage.getItem(STORAGE_KEYS.customBlocklist)).toBe("[8080,9000]");

    fireEvent.click(screen.getByRole("button", { name: "Remove 8080" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove 9000" }));
    expect(storage.getItem(STORAGE_KEYS.customBlocklist)).toBe("[]");
    expect(screen.getByText("No custom ports blocked — the built-in list still applies.")).toBeInTheDocument();
  });

  it.each([
    ["1e3", "A port is a whole number from 1 to 65535, digits only."],
    ["8080.5", "A port is a whole number from 1 to 65535, digits only."],
    ["-22", "A port is a whole number from 1 to 65535, digits only."],
    ["0x50", "A port is a whole number from 1 to 65535, digits only."],
    ["８０", "A port is a whole number from 1 to 65535, digits only."],
    ["70000", "Port 70000 is out of range: use 1 to 65535."],
    ["0", "Port 0 is out of range: use 1 to 65535."],
    ["9000", "Port 9000 is already blocked."],
  ])("refuses %j and says why, keeping the text", (text, why) => {
    storage.setItem(STORAGE_KEYS.customBlocklist, "[9000]");
    renderProfile();
    const field = screen.getByLabelText("Port to block");
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByRole("alert")).toHaveTextContent(why);
    expect(field).toHaveValue(text);
    expect(field).toHaveAttribute("aria-invalid", "true");
    expect(storage.getItem(STORAGE_KEYS.customBlocklist)).toBe("[9000]");
  });

  it("shows a failed SIEM auth save or delete in the SIEM block and confirms a saved SIEM URL", async () => {
    core.on("vault_store_key", () => {
      throw new Error("Secret Service is locked");
    });
    renderProfile();
    const siem = screen.getByRole("region", { name: "SIEM Webhook" });
    fireEvent.change(within(siem).getByLabelText("SIEM authorization value"), { target: { value: "Splunk t" } });
    fireEvent.click(within(siem).getByRole("button", { name: "SAVE AUTH" }));
    expect(await within(siem).findByRole("alert")).toHaveTextContent("Failed to store key: Secret Service is locked");

    fireEvent.change(within(siem).getByLabelText("SIEM webhook URL"), { target: { value: " https://siem.example/e " } });
    fireEvent.click(within(siem).getByRole("button", { name: "SAVE" }));
    expect(within(siem).getByRole("button", { name: "SAVED!" })).toBeInTheDocument();
    act(() => clock.advance(2000));
    expect(within(siem).getByRole("button", { name: "SAVE" })).toBeInTheDocument();
  });

  it("shows a failed token save in the Token Management block", async () => {
    account.upsertToken = async () => {
      throw new Error("Account storage is full");
    };
    renderProfile();
    fireEvent.click(screen.getByRole("button", { name: /Token Management/ }));
    const card = await screen.findByTestId("token-card-openai");
    fireEvent.change(within(card).getByLabelText("OpenAI Balance"), { target: { value: "10" } });
    fireEvent.click(within(card).getByRole("button", { name: "SAVE TOKEN" }));
    const tokens = screen.getByRole("region", { name: "Token Management" });
    expect(await within(tokens).findByRole("alert")).toHaveTextContent("Account storage is full");
  });

  it("saves the SIEM URL trimmed and sends the test event to the typed URL, saved or not", async () => {
    storage.setItem(STORAGE_KEYS.siemWebhookUrl, "https://siem.example:8088/services/collector/event");
    renderProfile();
    const url = screen.getByLabelText("SIEM webhook URL");
    expect(url).toHaveValue("https://siem.example:8088/services/collector/event");
    fireEvent.change(url, { target: { value: "  http://127.0.0.1:9999/hook  " } });
    fireEvent.click(screen.getByRole("button", { name: "SEND TEST EVENT" }));
    await screen.findByText("Delivered");
    expect(core.callsOf("post_siem_event")).toEqual([
      {
        url: "http://127.0.0.1:9999/hook",
        event: {
          id: `evt_test_${clock.now()}`,
          created_at: new Date(clock.now()).toISOString(),
          session_id: "siem-test",
          model: "test",
          event_type: "injection_blocked",
          tokens_consumed: 0,
          cost_usd: 0,
          rft_level: 1,
          wandb_mode: "LOCAL",
          metadata: { note: "This is a test event from Ombrix — Send Test Event button." },
        },
      },
    ]);
    expect(storage.getItem(STORAGE_KEYS.siemWebhookUrl)).toBe("https://siem.example:8088/services/collector/event");

    core.on("post_siem_event", () => {
      throw new Error("SIEM endpoint returned 401");
    });
    fireEvent.click(screen.getByRole("button", { name: "SEND TEST EVENT" }));
    expect(await screen.findByText("SIEM endpoint returned 401")).toHaveClass("text-rose-400");

    fireEvent.click(screen.getByRole("button", { name: "SAVE" }));
    expect(storage.getItem(STORAGE_KEYS.siemWebhookUrl)).toBe("http://127.0.0.1:9999/hook");
    expect(url).toHaveValue("http://127.0.0.1:9999/hook");
  });

  it("tells the user keys need the desktop app when there is no core", async () => {
    core.uninstall();
    renderProfile();
    await openKeys();
    expect(
      screen.getByText("Credentials are only available in the desktop app — the browser build cannot store keys securely."),
    ).toBeInTheDocument();
    expect(within(keyCard("openai")).getByText("No key stored for this provider.")).toBeInTheDocument();
  });
});

describe("sign-in dialog", () => {
  it("signs in, shows a refusal's message, and clears its fields when closed", async () => {
    const onClose = vi.fn();
    await account.signOut();
    render(<SignInDialog account={account} onClose={onClose} />);
    const submit = screen.getByRole("button", { name: "SIGN IN" });
    expect(submit).toBeDisabled();
    fireEvent.change(screen.getByPlaceholderText("you@example.com"), { target: { value: "me@example.com" } });
    fireEvent.change(screen.getByPlaceholderText("••••••••"), { target: { value: "wrong-pass" } });
    fireEvent.keyDown(screen.getByPlaceholderText("••••••••"), { key: "Enter" });
    expect(await screen.findByText("Invalid login credentials")).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.change(screen.getByPlaceholderText("••••••••"), { target: { value: "secret-1" } });
    fireEvent.click(submit);
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce());
    expect((await account.getSession())?.user.email).toBe("me@example.com");
    expect(screen.getByPlaceholderText("••••••••")).toHaveValue("");
  });

  it("asks before creating an account for an unknown e-mail, with the password confirmed", async () => {
    const onClose = vi.fn();
    await account.signOut();
    const before = document.createElement("button");
    document.body.append(before);
    before.focus();
    const announced: (string | null)[] = [];
    account.onSessionChange((session) => announced.push(session?.user.email ?? null));
    const { unmount } = render(<SignInDialog account={account} onClose={onClose} />);
    const email = screen.getByPlaceholderText("you@example.com");
    expect(email).toHaveFocus();
    fireEvent.change(email, { target: { value: "me@example.con" } });
    fireEvent.change(screen.getAllByPlaceholderText("••••••••")[0], { target: { value: "secret-2" } });
    fireEvent.click(screen.getByRole("button", { name: "SIGN IN" }));
    expect(await screen.findByText(/Create an account on this device\?/)).toBeInTheDocument();
    expect(announced).toEqual([]);
    const confirm = screen.getByLabelText("Confirm password");
    expect(confirm).toHaveFocus();

    fireEvent.change(confirm, { target: { value: "secret-3" } });
    fireEvent.click(screen.getByRole("button", { name: "CREATE ACCOUNT" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Passwords do not match.");
    expect(announced).toEqual([]);

    fireEvent.change(confirm, { target: { value: "secret-2" } });
    fireEvent.keyDown(confirm, { key: "Enter" });
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce());
    expect(announced).toEqual(["me@example.con"]);
    unmount();
    expect(before).toHaveFocus();
    before.remove();
  });

  it("closes on Escape", () => {
    const onClose = vi.fn();
    render(<SignInDialog account={account} onClose={onClose} />);
    fireEvent.keyDown(screen.getByPlaceholderText("you@example.com"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledOnce();
  });
});
