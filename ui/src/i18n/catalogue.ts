import { coreTextTranslations } from "./catalogue/core";
import { frameTexts } from "./catalogue/frame";
import { localisationTexts } from "./catalogue/localisation";
import { previewTexts } from "./catalogue/preview";
import { workflowTexts } from "./catalogue/workflow";
import { cameraTexts } from "./catalogue/camera";
import { inspectTexts } from "./catalogue/inspect";
import { measureTexts } from "./catalogue/measure";
import { runTexts } from "./catalogue/run";
import { recipeTexts } from "./catalogue/recipe";
import { projectTexts } from "./catalogue/project";
import { autoMeasureTexts } from "./catalogue/autoMeasure";
import { workflowCoreTexts } from "./catalogue/workflowCore";
import { autoMeasurementCoreTexts } from "./catalogue/autoMeasurementCore";
import { cameraCoreTexts } from "./catalogue/cameraCore";

const areas: ReadonlyArray<Readonly<Record<string, string>>> = [
  frameTexts,
  previewTexts,
  localisationTexts,
  workflowTexts,
  cameraTexts,
  inspectTexts,
  measureTexts,
  runTexts,
  recipeTexts,
  projectTexts,
  autoMeasureTexts,
  workflowCoreTexts,
  autoMeasurementCoreTexts,
  cameraCoreTexts,
  coreTextTranslations,
];

/** English source text → Simplified Chinese text, one flat map over every area. */
export const catalogue: Readonly<Record<string, string>> = Object.freeze(Object.assign({}, ...areas));
