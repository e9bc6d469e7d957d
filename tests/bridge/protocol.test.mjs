// The loopback test bridge from outside: start-up line, loopback only, the
// Host and Origin refusals, the reply shapes of the protocol, the controls,
// the instance lock, and the exit on stdin close and on SIGTERM.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdir, mkdtemp, readdir, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

const program = process.env.ORVANEL_TEST_BRIDGE;

function launch(root) {
  const child = spawn(program, ["--root", root], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (c) => (out += c));
  child.stderr.on("data", (c) => (err += c));
  const exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve({ code, signal, out, err })),
  );
  const listening = new Promise((resolve, reject) => {
    child.stdout.on("data", () => {
      const m = /^LISTENING (\d+)\n$/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    exited.then((r) => reject(new Error(`the bridge ended: ${JSON.stringify(r)}`)));
  });
  listening.catch(() => {});  // awaited only by the tests that expect a start
  return { child, exited, listening };
}

function request(port, { method = "GET", path: target = "/", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port, method, path: target, headers: { host: `127.0.0.1:${port}`, ...headers } },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      },
    );
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

let root;
let bridge;
let port;

before(async () => {
  root = await mkdtemp(path.join(tmpdir(), "orvanel-bridge-"));
  bridge = launch(root);
  port = await bridge.listening;
});

after(async () => {
  bridge.child.stdin.end();
  const result = await bridge.exited;
  assert.equal(result.code, 0);
  assert.equal(result.err, "");
  await rm(root, { recursive: true, force: true });
});

describe("the bridge", () => {
  test("lays out its root and listens on 127.0.0.1 alone", async () => {
    assert.deepEqual((await readdir(root)).sort(), ["Pictures", "data", "resources"]);
    const refused = await new Promise((resolve) => {
      const socket = net.connect({ host: "127.0.0.2", port });
      socket.on("connect", () => {
        socket.destroy();
        resolve(false);
      });
      socket.on("error", (e) => resolve(e.code));
    });
    assert.equal(refused, "ECONNREFUSED");
  });

  test("refuses a foreign Host or Origin with 403 and no error header", async () => {
    const cases = [
      { headers: { host: "localhost:" + port } },
      { headers: { host: "127.0.0.1" } },
      { headers: { host: `127.0.0.1:${port + 1}` } },
      { headers: { origin: "http://evil.example" } },
      { headers: { origin: `http://localhost:${port}` } },
      { headers: { origin: "null" } },
      { method: "POST", path: "/ipc/get_system_status", headers: { origin: "orvanel://app" } },
    ];
    for (const c of cases) {
      const r = await request(port, c);
      assert.equal(r.status, 403, JSON.stringify(c));
      assert.equal(r.headers["content-type"], "text/plain; charset=utf-8");
      assert.equal(r.headers["x-orvanel-error"], undefined);
    }
    const same = await request(port, { headers: { origin: `http://127.0.0.1:${port}` } });
    assert.equal(same.status, 200);
  });

  test("serves the page with the policy of its own endpoint", async () => {
    const page = await request(port, { path: "/settings?tab=1#x" });
    assert.equal(page.status, 200);
    assert.equal(page.headers["content-type"], "text/html; charset=utf-8");
    assert.match(
      page.headers["content-security-policy"],
      new RegExp(`^default-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; .*; connect-src http://127\\.0\\.0\\.1:${port}$`),
    );
    const html = page.body.toString();
    const module = /src="(\/assets\/index-[A-Za-z0-9]{8}\.js)"/.exec(html);
    assert.ok(module, html);
    const script = await request(port, { path: module[1] });
    assert.equal(script.headers["content-type"], "text/javascript; charset=utf-8");
  });

  test("answers every reply shape with status 200 and no-store", async () => {
    const json = { "content-type": "application/json", "cache-control": "no-store" };
    const text = { "content-type": "text/plain; charset=utf-8", "cache-control": "no-store" };
    const cases = [
      [
        "/ipc/list_projects",
        "{}",
        { ...json, "x-orvanel-error": "app" },
        '{"code":"command_not_built","message":"The command \'list_projects\' is not built yet.","recoverable":false}',
      ],
      ["/ipc/plugin%3Adialog%7Copen", "{}", json, "null"],
      ["/ipc/plugin%3Adialog%7Cmessage", "{}", { ...text, "x-orvanel-error": "shell" }, "Command plugin:dialog|message not found"],
      ["/ipc/caf%C3%A9%00%2F%25", "", { ...text, "x-orvanel-error": "shell" }, "Command caf\u00e9\u0000/% not found"],
      [
        "/ipc/open_batch_output",
        "[1]",
        { ...text, "x-orvanel-error": "shell" },
        "invalid args `batchId` for command `open_batch_output`: command open_batch_output missing required key batchId",
      ],
    ];
    for (const [target, body, headers, expected] of cases) {
      const r = await request(port, { method: "POST", path: target, body });
      assert.equal(r.status, 200, target);
      for (const [k, v] of Object.entries(headers)) assert.equal(r.headers[k], v, `${target} ${k}`);
      if (!("x-orvanel-error" in headers)) assert.equal(r.headers["x-orvanel-error"], undefined);
      assert.equal(r.body.toString(), expected, target);
    }
    const wrongMethod = await request(port, { method: "GET", path: "/ipc/list_projects" });
    assert.equal(wrongMethod.status, 405);
  });

  test("controls: dialog answers and calls, open calls, the operation lock's trace", async () => {
    const post = (name, body) => request(port, { method: "POST", path: `/__test/${name}`, body });
    const get = async (name) => JSON.parse((await request(port, { path: `/__test/${name}` })).body);
    assert.equal((await post("dialog-answers", "42")).status, 400);
    assert.equal((await post("dialog-answers", "{")).status, 400);
    assert.equal((await post("dialog-answers", '"/data/r.json"')).status, 200);
    const open = (body) => request(port, { method: "POST", path: "/ipc/plugin%3Adialog%7Copen", body });
    assert.equal((await open('{"defaultPath":"/data","directory":false}')).body.toString(), '"/data/r.json"');
    assert.equal((await open('{"multiple":true}')).headers["x-orvanel-error"], "shell");
    assert.equal((await open("")).body.toString(), "null");
    const calls = await get("dialog-calls");
    assert.deepEqual(calls.slice(-2), [
      { defaultPath: "/data", filters: [] },
      { defaultPath: null, filters: [] },
    ]);
    assert.deepEqual(await get("open-calls"), []);

    const before = (await get("operation-lock-trace")).length;
    const stop = await request(port, { method: "POST", path: "/ipc/stop_camera", body: "" });
    assert.equal(stop.headers["x-orvanel-error"], undefined);
    assert.match(stop.body.toString(), /^\{"lifecycle":"idle",/);
    assert.deepEqual((await get("operation-lock-trace")).slice(before), [
      { event: "acquire", command: "stop_camera" },
      { event: "release", command: "stop_camera" },
    ]);
  });

  test("a second bridge on the same root ends at once through the instance lock", async () => {
    const second = launch(root);
    const result = await second.exited;
    assert.deepEqual({ code: result.code, out: result.out, err: result.err }, { code: 0, out: "", err: "" });
  });

  test("starts the application's state over its root, and reports a start-up failure", async () => {
    assert.deepEqual((await readdir(path.join(root, "Pictures", "ORVANEL Studio"))).sort(), ["Batches", "WorkflowRuns"]);
    const broken = await mkdtemp(path.join(tmpdir(), "orvanel-bridge-"));
    await mkdir(path.join(broken, "data"));
    await writeFile(path.join(broken, "data", "projects"), "not a folder");
    const result = await launch(broken).exited;
    assert.deepEqual(
      { code: result.code, out: result.out, err: result.err },
      {
        code: 1,
        out: "",
        err:
          "Failed to setup app: error encountered during setup hook: Durable directory path '" +
          path.join(broken, "data", "projects") +
          "' is not a directory.\n",
      },
    );
    assert.deepEqual(await readdir(path.join(broken, "Pictures")), []);
    await rm(broken, { recursive: true, force: true });
  });

  test("ends with status 0 on SIGTERM", async () => {
    const other = await mkdtemp(path.join(tmpdir(), "orvanel-bridge-"));
    const b = launch(other);
    await b.listening;
    b.child.kill("SIGTERM");
    const result = await b.exited;
    assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null });
    await rm(other, { recursive: true, force: true });
  });
});
