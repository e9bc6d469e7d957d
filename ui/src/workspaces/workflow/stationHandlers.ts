// The station context the studio frame hands the Run, Recipe, Project and Auto Measure panels.
import { createContext, useContext } from "react";
import type { StationContext } from "./context";

export const StationHandlers = createContext<StationContext | null>(null);

export function useStation(): StationContext {
  const context = useContext(StationHandlers);
  if (!context) throw new Error("useStation outside the studio frame");
  return context;
}
