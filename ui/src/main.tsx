// Mounts the studio: the locale provider around the root component, which is
// handed the command gateway as its only input.
import { createRoot } from "react-dom/client";
import { StudioApp } from "./app/StudioApp";
import { CommandGateway } from "./gateway";
import { LocaleProvider } from "./i18n";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <LocaleProvider>
      <StudioApp gateway={new CommandGateway()} />
    </LocaleProvider>,
  );
}
