// A substitute for the hosted account service, for tests: password sign-in, the user record,
// password update and logout on its auth endpoints, and select / upsert / delete on `user_tokens`
// with the row rule of the real table (an account sees and changes only rows with its own id).
import { createHmac, randomBytes, randomUUID } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

interface Account {
  id: string;
  email: string;
  password: string;
}

export interface StoredRow {
  user_id: string;
  provider: string;
  balance: number;
  monthly_limit: number | null;
  reset_date: string | null;
  notes: string | null;
  updated_at: string;
  [column: string]: unknown;
}

export interface SeenRequest {
  method: string;
  path: string;
  query: Record<string, string>;
}

const SIGNING_SECRET = randomBytes(32);

function base64url(data: string | Buffer): string {
  return Buffer.from(data).toString("base64url");
}

function makeJwt(account: Account, expiresAt: number): string {
  const header = base64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const payload = base64url(
    JSON.stringify({ sub: account.id, email: account.email, role: "authenticated", aud: "authenticated", exp: expiresAt }),
  );
  const signature = createHmac("sha256", SIGNING_SECRET).update(`${header}.${payload}`).digest("base64url");
  return `${header}.${payload}.${signature}`;
}

export class FakeAccountServer {
  readonly publishableKey = "sb_publishable_test_key";
  readonly rows: StoredRow[] = [];
  readonly requests: SeenRequest[] = [];
  private accounts: Account[] = [];
  private tokens = new Map<string, string>(); // access token -> account id
  private server?: Server;
  url = "";

  addAccount(email: string, password: string): string {
    const id = randomUUID();
    this.accounts.push({ id, email, password });
    return id;
  }

  passwordOf(email: string): string | undefined {
    return this.accounts.find((a) => a.email === email)?.password;
  }

  // Port 0 takes any free port; a page built for a fixed service address needs that port.
  async start(port = 0): Promise<this> {
    this.server = createServer((req, res) => void this.handle(req, res));
    await new Promise<void>((resolve, reject) => this.server!.listen(port, "127.0.0.1", resolve).once("error", reject));
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    return this;
  }

  async stop(): Promise<void> {
    await new Promise<void>((resolve) => this.server?.close(() => resolve()));
  }

  private userRecord(account: Account) {
    return {
      id: account.id,
      aud: "authenticated",
      role: "authenticated",
      email: account.email,
      app_metadata: { provider: "email" },
      user_metadata: {},
      created_at: "2025-01-01T00:00:00Z",
    };
  }

  private caller(req: IncomingMessage): Account | undefined {
    const token = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
    const id = token ? this.tokens.get(token) : undefined;
    return this.accounts.find((a) => a.id === id);
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    // A page in the app calls across origins, so the service answers as the hosted one does.
    res.setHeader("access-control-allow-origin", req.headers.origin ?? "*");
    if (req.method === "OPTIONS") {
      res.writeHead(204, {
        "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
        "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "*",
        "access-control-max-age": "600",
      });
      return void res.end();
    }
    const url = new URL(req.url ?? "/", this.url);
    const query = Object.fromEntries(url.searchParams);
    this.requests.push({ method: req.method ?? "", path: url.pathname, query });
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const text = Buffer.concat(chunks).toString("utf8");
    const body = text ? (JSON.parse(text) as unknown) : undefined;
    const send = (status: number, value?: unknown) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(value === undefined ? "" : JSON.stringify(value));
    };
    if (req.headers.apikey !== this.publishableKey) return send(401, { message: "Invalid API key" });

    if (url.pathname === "/auth/v1/token" && query.grant_type === "password") {
      const { email, password } = body as { email: string; password: string };
      const account = this.accounts.find((a) => a.email === email && a.password === password);
      if (!account) return send(400, { code: 400, error_code: "invalid_credentials", msg: "Invalid login credentials" });
      const expiresAt = Math.floor(Date.now() / 1000) + 3600;
      const accessToken = makeJwt(account, expiresAt);
      this.tokens.set(accessToken, account.id);
      return send(200, {
        access_token: accessToken,
        token_type: "bearer",
        expires_in: 3600,
        expires_at: expiresAt,
        refresh_token: randomUUID(),
        user: this.userRecord(account),
      });
    }

    const account = this.caller(req);
    if (url.pathname === "/auth/v1/user") {
      if (!account) return send(401, { code: 401, error_code: "no_authorization", msg: "This endpoint requires a valid Bearer token" });
      if (req.method === "PUT") {
        const { password } = body as { password?: string };
        if (password !== undefined) {
          if (password === account.password) {
            return send(422, { code: 422, error_code: "same_password", msg: "New password should be different from the old password." });
          }
          account.password = password;
        }
      }
      return send(200, this.userRecord(account));
    }
    if (url.pathname === "/auth/v1/logout") {
      for (const [token, id] of this.tokens) if (id === account?.id) this.tokens.delete(token);
      return send(204);
    }

    if (url.pathname === "/rest/v1/user_tokens") {
      // Without a signed-in caller the row rule matches nothing.
      const owner = account?.id;
      const matches = (row: StoredRow) =>
        row.user_id === owner &&
        Object.entries(query).every(([column, filter]) => !filter.startsWith("eq.") || String(row[column]) === filter.slice(3));
      if (req.method === "GET") {
        const columns = (query.select ?? "*").split(",").map((c) => c.trim());
        const picked = this.rows
          .filter(matches)
          .map((row) => (columns[0] === "*" ? row : Object.fromEntries(columns.map((c) => [c, row[c]]))));
        return send(200, picked);
      }
      if (req.method === "POST") {
        const incoming = (Array.isArray(body) ? body : [body]) as StoredRow[];
        if (incoming.some((row) => row.user_id !== owner)) {
          return send(403, { code: "42501", message: 'new row violates row-level security policy for table "user_tokens"' });
        }
        const merge = (req.headers.prefer ?? "").includes("resolution=merge-duplicates");
        for (const row of incoming) {
          const at = this.rows.findIndex((r) => r.user_id === row.user_id && r.provider === row.provider);
          if (at >= 0 && !(merge && query.on_conflict === "user_id,provider")) {
            return send(409, { code: "23505", message: "duplicate key value violates unique constraint" });
          }
          if (at >= 0) this.rows[at] = { ...this.rows[at], ...row };
          else this.rows.push({ ...row });
        }
        return send(201);
      }
      if (req.method === "DELETE") {
        for (let i = this.rows.length - 1; i >= 0; i--) if (matches(this.rows[i])) this.rows.splice(i, 1);
        return send(204);
      }
    }
    send(404, { message: "not found" });
  }
}
