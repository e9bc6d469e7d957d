(() => {
  "use strict";
  const failure = (text) => new Error(`ORVANEL Studio: ${text}`);
  const invoke = async (name, args) => {
    let response;
    try {
      response = await fetch(location.origin + "/ipc/" + encodeURIComponent(name), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args ?? {}),
        cache: "no-store",
      });
    } catch (error) {
      throw failure(`the command ${name} could not be sent: ${error}`);
    }
    const marker = response.headers.get("X-Orvanel-Error");
    const type = response.headers.get("Content-Type") ?? "";
    let text;
    try {
      if (response.status === 200 && marker === null && type.startsWith("application/octet-stream")) {
        return await response.arrayBuffer();
      }
      text = await response.text();
    } catch (error) {
      throw failure(`the answer to ${name} could not be read: ${error}`);
    }
    if (response.status !== 200) {
      throw failure(`the command ${name} was answered with status ${response.status}: ${text}`);
    }
    if (marker === "shell") throw text;
    let value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      throw failure(`the answer to ${name} is not JSON: ${error}`);
    }
    if (marker === "app") throw value;
    if (marker !== null) throw failure(`the answer to ${name} carries an unknown error mark ${marker}`);
    return value;
  };
  const openFileDialog = (options) => invoke("plugin:dialog|open", options);
  Object.defineProperty(window, "__ORVANEL__", {
    value: Object.freeze({ invoke, openFileDialog }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
