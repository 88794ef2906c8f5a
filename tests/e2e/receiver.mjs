// A substitute webhook receiver on loopback (a SIEM's event collector): it records each request's
// method, path, headers and JSON body and answers 200.
import { createServer } from "node:http";

export async function startReceiver() {
  const requests = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      let json = null;
      try {
        json = JSON.parse(body);
      } catch {
        // kept as text below
      }
      requests.push({ method: request.method, url: request.url, headers: request.headers, body: json ?? body });
      response.setHeader("content-type", "application/json");
      response.end('{"text":"Success","code":0}');
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { port: server.address().port, requests, close: () => new Promise((done) => server.close(done)) };
}
