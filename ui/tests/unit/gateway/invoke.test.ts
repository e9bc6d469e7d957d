import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";
import { invokeCommand, openFileDialog } from "../../../src/gateway";

const globals = globalThis as { window?: unknown };

afterEach(() => {
  delete globals.window;
});

function installShell(answer: unknown) {
  const calls: { kind: string; name?: string; value: unknown }[] = [];
  globals.window = {
    __ORVANEL__: {
      invoke: async (name: string, args: unknown) => {
        calls.push({ kind: "invoke", name, value: args });
        return answer;
      },
      openFileDialog: async (options: unknown) => {
        calls.push({ kind: "dialog", value: options });
        return answer;
      },
    },
  };
  return calls;
}

describe("invokeCommand", () => {
  test("sends an empty object for a command without arguments and the arguments as given", async () => {
    const calls = installShell(null);
    assert.equal(await invokeCommand("get_system_status"), null);
    await invokeCommand("set_preview_running", { running: false });
    assert.deepEqual(calls, [
      { kind: "invoke", name: "get_system_status", value: {} },
      { kind: "invoke", name: "set_preview_running", value: { running: false } },
    ]);
  });

  test("refuses in a window without the shell's function", async () => {
    globals.window = {};
    await assert.rejects(invokeCommand("get_system_status"), /command function is not available/);
  });
});

describe("openFileDialog", () => {
  test("asks for one JSON file at the start folder and answers its path or null", async () => {
    for (const [answer, expected] of [
      ["/data/recipes/a.json", "/data/recipes/a.json"],
      [null, null],
    ] as const) {
      const calls = installShell(answer);
      assert.equal(await openFileDialog({ defaultPath: "/data/recipes", filterName: "ORVANEL Recipe" }), expected);
      assert.deepEqual(calls, [
        {
          kind: "dialog",
          value: {
            defaultPath: "/data/recipes",
            filters: [{ name: "ORVANEL Recipe", extensions: ["json"] }],
            multiple: false,
            directory: false,
          },
        },
      ]);
    }
  });
});
