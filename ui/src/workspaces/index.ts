import { autoMeasureWorkspace } from "./autoMeasure";
import { cameraWorkspace } from "./camera";
import { inspectWorkspace } from "./inspect";
import { measureWorkspace } from "./measure";
import { projectWorkspace } from "./project";
import { recipeWorkspace } from "./recipe";
import type { WorkspaceDefinition } from "./types";
import { workflowWorkspace } from "./workflow";

export type { InspectorProps, WorkspaceDefinition, WorkspaceHeading } from "./types";

/** The seven workspaces in rail order. */
export const WORKSPACES: readonly WorkspaceDefinition[] = [
  cameraWorkspace,
  inspectWorkspace,
  measureWorkspace,
  autoMeasureWorkspace,
  recipeWorkspace,
  projectWorkspace,
  workflowWorkspace,
];
