// The test-only page: bundles tests/e2e/pages/preview_page.tsx once per run with
// the landed esbuild and serves it on the bridge origin through Playwright
// routing, inside the bridge's own index.html (its policy and the shell's
// script kept), so the page runs exactly as the application's page does.
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const TEST_PAGE_PATH = "/__test-page/index.html";

let bundled = null;

/** Bundles the page once; answers its script and style sheet. */
export async function bundleTestPage() {
  if (!bundled) {
    bundled = (async () => {
      const out = await mkdtemp(path.join(tmpdir(), "orvanel-test-page-"));
      try {
        await build({
          absWorkingDir: ui,
          entryPoints: ["tests/e2e/pages/preview_page.tsx"],
          bundle: true,
          format: "esm",
          platform: "browser",
          target: "es2022",
          jsx: "automatic",
          define: { "process.env.NODE_ENV": '"production"' },
          outdir: out,
          entryNames: "page",
          logLevel: "warning",
        });
        return {
          script: await readFile(path.join(out, "page.js")),
          style: await readFile(path.join(out, "page.css")),
        };
      } finally {
        await rm(out, { recursive: true, force: true });
      }
    })();
  }
  return bundled;
}

/**
 * Routes the test page on a browser context. With `withoutShellScript` the
 * shell's inline script is left out, so the page has no invoke bridge.
 */
export async function routeTestPage(context, origin, { withoutShellScript = false } = {}) {
  const { script, style } = await bundleTestPage();
  await context.route(`${origin}/__test-page/**`, async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === "/__test-page/page.js") {
      return route.fulfill({ status: 200, contentType: "text/javascript", body: script });
    }
    if (url.pathname === "/__test-page/page.css") {
      return route.fulfill({ status: 200, contentType: "text/css", body: style });
    }
    const real = await route.fetch({ url: `${origin}/index.html` });
    let html = await real.text();
    html = html.replace(/<script type="module"[^>]*src="[^"]*"[^>]*><\/script>/, '<script type="module" src="/__test-page/page.js"></script>');
    html = html.replace(/<link rel="stylesheet"[^>]*href="[^"]*"[^>]*\/?>/, '<link rel="stylesheet" href="/__test-page/page.css" />');
    if (!html.includes("/__test-page/page.js")) throw new Error("the bridge's page has no module script to replace");
    if (withoutShellScript) html = html.replace(/<script>[\s\S]*?<\/script>/, "");
    return route.fulfill({ status: 200, headers: real.headers(), body: html });
  });
  return `${origin}${TEST_PAGE_PATH}`;
}

/** Collects the page's policy violations and console errors. */
export async function watchPolicy(context) {
  const violations = [];
  await context.exposeFunction("__reportViolation", (v) => violations.push(v));
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__reportViolation({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample }),
    );
  });
  return violations;
}
