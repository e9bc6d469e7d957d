// The handler context the studio frame hands the Camera, Inspect and Measure panels.
import { createContext, useContext } from "react";
import type { HandlerContext } from "./store";

export const WorkspaceHandlers = createContext<HandlerContext | null>(null);

export function useHandlers(): HandlerContext {
  const context = useContext(WorkspaceHandlers);
  if (!context) throw new Error("useHandlers outside the studio frame");
  return context;
}
