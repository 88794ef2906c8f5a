// The hosted account service through its own client library. Every table call names the signed-in
// account's id, and the service's row rules hold each account to its own rows as well.
import { SETTINGS_KEY } from "../bridge/commands.generated";
import { createClient, type Session, type SupabaseClient } from "@supabase/supabase-js";
import {
  AUTH_FAILED,
  NOT_SIGNED_IN,
  type AccountService,
  type AccountSession,
  type AccountStorage,
  type TokenRow,
} from "./types";

export const AUTH_STORAGE_KEY = SETTINGS_KEY.auth;
const TOKEN_COLUMNS = "provider, balance, monthly_limit, reset_date, notes";

export interface HostedAccountConfig {
  url: string;
  publishableKey: string;
  storage?: AccountStorage;
}

function toSession(session: Session | null): AccountSession | null {
  return session ? { user: { id: session.user.id, email: session.user.email ?? "" } } : null;
}

function fail(error: { message?: string } | null | undefined, fallback = AUTH_FAILED): never {
  throw new Error(error?.message || fallback);
}

export function createHostedAccountService(config: HostedAccountConfig): AccountService {
  const client: SupabaseClient = createClient(config.url, config.publishableKey, {
    auth: {
      storageKey: AUTH_STORAGE_KEY,
      storage: config.storage,
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
    },
  });

  async function userId(): Promise<string> {
    const { data } = await client.auth.getSession();
    if (!data.session) throw new Error(NOT_SIGNED_IN);
    return data.session.user.id;
  }

  const tokens = () => client.from("user_tokens");

  return {
    kind: "hosted",
    async getSession() {
      const { data } = await client.auth.getSession();
      return toSession(data.session);
    },
    onSessionChange(listener) {
      const { data } = client.auth.onAuthStateChange((_event, session) => listener(toSession(session)));
      return () => data.subscription.unsubscribe();
    },
    async signIn(email, password) {
      const { error } = await client.auth.signInWithPassword({ email, password });
      if (error) fail(error);
    },
    async signOut() {
      const { error } = await client.auth.signOut();
      if (error) fail(error);
    },
    async updatePassword(password) {
      const { error } = await client.auth.updateUser({ password });
      if (error) fail(error);
    },
    async listTokens() {
      const id = await userId();
      const { data, error } = await tokens().select(TOKEN_COLUMNS).eq("user_id", id);
      if (error) fail(error);
      return (data ?? []) as TokenRow[];
    },
    async upsertToken(row, updatedAt) {
      const id = await userId();
      const { error } = await tokens().upsert({ user_id: id, ...row, updated_at: updatedAt }, { onConflict: "user_id,provider" });
      if (error) fail(error);
    },
    async deleteToken(provider) {
      const id = await userId();
      const { error } = await tokens().delete().eq("user_id", id).eq("provider", provider);
      if (error) fail(error);
    },
  };
}
