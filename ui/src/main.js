// Placeholder page: shows that the page reaches the core through the shell's
// API, and keeps one key in the page's local storage.
import "./style.css";

const STORAGE_KEY = "orvanel.placeholder.lastOpened";

function line(label, text, className) {
  const row = document.createElement("p");
  row.className = className;
  const name = document.createElement("strong");
  name.textContent = `${label}: `;
  row.append(name, document.createTextNode(text));
  return row;
}

function describe(value) {
  return typeof value === "string" ? value : JSON.stringify(value);
}

async function main() {
  const root = document.getElementById("root");
  const heading = document.createElement("h1");
  heading.textContent = "ORVANEL Studio";
  root.append(heading);

  const api = window.__ORVANEL__;
  try {
    const status = await api.invoke("get_system_status");
    root.append(line("System status", describe(status), "ok"));
  } catch (error) {
    root.append(line("System status", describe(error), "error"));
  }
  try {
    await api.invoke("no_such_command");
    root.append(line("Unknown command", "answered", "error"));
  } catch (error) {
    root.append(line("Unknown command", describe(error), "shell"));
  }

  const previous = localStorage.getItem(STORAGE_KEY);
  localStorage.setItem(STORAGE_KEY, new Date().toISOString());
  root.append(line("Last opened", previous ?? "never", "storage"));
  root.dataset.ready = "true";
}

main();
