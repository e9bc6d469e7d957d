import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { CommandGateway } from "../../../src/gateway";
import type { CommandArgs, FileDialogOptions } from "../../../src/gateway";

interface TableRow {
  name: string;
  arguments: string[];
}

// The core's command table, printed by the listing program CMake hands over.
function commandTable(): TableRow[] {
  const program = process.env.ORVANEL_COMMAND_TABLE;
  assert.ok(program, "ORVANEL_COMMAND_TABLE names the command table listing");
  return JSON.parse(execFileSync(program, [], { encoding: "utf8" })) as TableRow[];
}

function previewPacket(): ArrayBuffer {
  const bytes = new Uint8Array(44);
  bytes.set(new TextEncoder().encode("ORVXPF01" + "AB".repeat(16)), 0);
  bytes.set([0xff, 0xd8, 0xff, 0xd9], 40);
  return bytes.buffer;
}

interface Recorded {
  calls: { name: string; args: CommandArgs }[];
  dialogs: FileDialogOptions[];
}

function fakeGateway(dialogAnswer: string | null) {
  const recorded: Recorded = { calls: [], dialogs: [] };
  const gateway = new CommandGateway({
    invoke: async (name, args) => {
      assert.ok(args, `${name} is sent with an argument object`);
      recorded.calls.push({ name, args });
      if (name === "get_preview_frame") return previewPacket();
      if (name.endsWith("_file_picker_root")) return `/picker/${name}`;
      return { answeredBy: name };
    },
    openFileDialog: async (options) => {
      recorded.dialogs.push(options);
      return dialogAnswer;
    },
  });
  return { gateway, recorded };
}

type Method = (...args: unknown[]) => Promise<unknown>;

function methodsOf(gateway: CommandGateway): [string, Method][] {
  return Object.entries(gateway).filter((entry): entry is [string, Method] => typeof entry[1] === "function");
}

describe("CommandGateway", () => {
  test("reaches every command of the core's table through exactly one method, with its keys in order", async () => {
    const table = commandTable();
    assert.equal(table.length, 56);
    const { gateway, recorded } = fakeGateway("/chosen/file.json");
    const methods = methodsOf(gateway);
    assert.equal(methods.length, 54);
    const reachedBy = new Map<string, string[]>();
    for (const [method, fn] of methods) {
      const before = recorded.calls.length;
      const args = Array.from({ length: fn.length }, (_, i) => `${method}-argument-${i}`);
      await fn(...args);
      const calls = recorded.calls.slice(before);
      assert.ok(calls.length > 0, `${method} sends a command`);
      for (const call of calls) {
        const row = table.find((r) => r.name === call.name);
        assert.ok(row, `${method} sends ${call.name}, which the core does not know`);
        assert.deepEqual(Object.keys(call.args), row.arguments, `${method}: the keys of ${call.name}`);
        // Every argument the method takes goes out under its key, unchanged.
        if (call.name !== "import_project_file" && call.name !== "import_recipe_file") {
          assert.deepEqual(Object.values(call.args), args, `${method}: the values of ${call.name}`);
        }
        reachedBy.set(call.name, [...(reachedBy.get(call.name) ?? []), method]);
      }
    }
    for (const row of table) {
      assert.deepEqual(reachedBy.get(row.name)?.length, 1, `${row.name} is reached by ${reachedBy.get(row.name)}`);
    }
    assert.deepEqual(reachedBy.get("project_file_picker_root"), ["importProjectFile"]);
    assert.deepEqual(reachedBy.get("recipe_file_picker_root"), ["importRecipeFile"]);
  });

  test("decodes the preview frame reply", async () => {
    const { gateway } = fakeGateway(null);
    const packet = await gateway.getPreviewFrame();
    assert.equal(packet.evidenceId, "ab".repeat(16));
    assert.deepEqual([...packet.jpeg], [0xff, 0xd8, 0xff, 0xd9]);
  });

  const imports = [
    {
      method: "importProjectFile" as const,
      root: "project_file_picker_root",
      command: "import_project_file",
      key: "projectPath",
      filter: "ORVANEL Project",
    },
    {
      method: "importRecipeFile" as const,
      root: "recipe_file_picker_root",
      command: "import_recipe_file",
      key: "recipePath",
      filter: "ORVANEL Recipe",
    },
  ];
  for (const c of imports) {
    test(`${c.method} asks for the start folder, opens the dialog there and imports only a chosen file`, async () => {
      const cancelled = fakeGateway(null);
      assert.equal(await cancelled.gateway[c.method](), null);
      assert.deepEqual(cancelled.recorded.calls, [{ name: c.root, args: {} }]);
      assert.deepEqual(cancelled.recorded.dialogs, [{ defaultPath: `/picker/${c.root}`, filterName: c.filter }]);

      const chosen = fakeGateway("/home/op/Line 3/file.json");
      assert.deepEqual(await chosen.gateway[c.method](), { answeredBy: c.command });
      assert.deepEqual(chosen.recorded.calls, [
        { name: c.root, args: {} },
        { name: c.command, args: { [c.key]: "/home/op/Line 3/file.json" } },
      ]);
    });
  }

  test("passes a rejection of the core through unchanged", async () => {
    const appError = { code: "preview_stopped", message: "Preview is stopped.", recoverable: true };
    const cases: unknown[] = [appError, "Command x not found", new Error("ORVANEL Studio: status 500")];
    for (const failure of cases) {
      const gateway = new CommandGateway({
        invoke: async () => {
          throw failure;
        },
        openFileDialog: async () => null,
      });
      await assert.rejects(gateway.getSystemStatus(), (error: unknown) => error === failure);
    }
  });
});
