// The two calls into the shell: one named command with one argument object,
// and the shell's open-file dialog. The same code runs in the window and
// against the loopback test bridge.

export type CommandArgs = Record<string, unknown>;

/** The function the shell injects as `window.__ORVANEL__.invoke`. */
export type InvokeFunction = (name: string, args: CommandArgs) => Promise<unknown>;

export interface ShellApi {
  invoke: InvokeFunction;
  openFileDialog: (options: FileDialogRequest) => Promise<unknown>;
}

export interface FileDialogRequest {
  defaultPath: string;
  filters: { name: string; extensions: string[] }[];
  multiple: false;
  directory: false;
}

export interface FileDialogOptions {
  /** The folder the dialog opens at. */
  defaultPath: string;
  /** The display name of the one filter; its extension is "json". */
  filterName: string;
}

declare global {
  interface Window {
    __ORVANEL__?: ShellApi;
  }
}

/** The shell's API of this window, when the page runs inside the shell. */
export function shellApi(): ShellApi | undefined {
  return typeof window === "undefined" ? undefined : window.__ORVANEL__;
}

function requireShell(): ShellApi {
  const api = shellApi();
  if (!api || typeof api.invoke !== "function") {
    throw new Error("ORVANEL Studio: the shell's command function is not available in this window.");
  }
  return api;
}

/**
 * Sends one command. Resolves with its JSON answer, `null`, or for the preview
 * frame the raw bytes; rejects with the core's `AppError` object or the
 * shell's text unchanged, or with the injected script's `Error` for a failed
 * request.
 */
export async function invokeCommand(name: string, args?: CommandArgs): Promise<unknown> {
  return requireShell().invoke(name, args ?? {});
}

/** Asks for one existing JSON file; resolves with its path, or null when cancelled. */
export async function openFileDialog(options: FileDialogOptions): Promise<string | null> {
  const answer = await requireShell().openFileDialog({
    defaultPath: options.defaultPath,
    filters: [{ name: options.filterName, extensions: ["json"] }],
    multiple: false,
    directory: false,
  });
  return typeof answer === "string" ? answer : null;
}
