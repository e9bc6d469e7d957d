// Starts the loopback test bridge on a fresh root and a headless chromium for
// the browser tests.
import { spawn } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const bridgeProgram = process.env.ORVANEL_TEST_BRIDGE;
const chromiumProgram = process.env.ORVANEL_CHROMIUM ?? "/usr/bin/chromium";

/**
 * Starts a bridge. With `fakeCamera` (the script's keys as the README lists
 * them) the system's cameras are replaced by the scripted camera.
 */
export async function startBridge({ fakeCamera } = {}) {
  if (!bridgeProgram) throw new Error("ORVANEL_TEST_BRIDGE names the bridge program");
  const root = await mkdtemp(path.join(tmpdir(), "orvanel-e2e-"));
  const args = ["--root", root];
  if (fakeCamera !== undefined) {
    const script = path.join(root, "fake-camera.json");
    await writeFile(script, JSON.stringify(fakeCamera));
    args.push("--fake-camera", script);
  }
  const child = spawn(bridgeProgram, args, { stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
    process.stderr.write(chunk);
  });
  const port = await new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => reject(new Error("the bridge did not start")), 30000);
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = /^LISTENING (\d+)\n/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the bridge ended with ${code}`));
    });
  });
  const origin = `http://127.0.0.1:${port}`;
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    root,
    origin,
    /** What the bridge wrote to its standard error so far. */
    stderr: () => stderr,
    async control(name, init) {
      const response = await fetch(`${origin}/__test/${name}`, init);
      if (response.status !== 200) throw new Error(`control ${name}: ${response.status}`);
      return response.json();
    },
    async stop() {
      child.stdin.end();
      const result = await exited;
      await rm(root, { recursive: true, force: true });
      return result;
    },
  };
}

export async function startBrowser() {
  return chromium.launch({ executablePath: chromiumProgram, headless: true });
}
