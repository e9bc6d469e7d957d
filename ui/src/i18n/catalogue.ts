import { coreTextTranslations } from "./catalogue/core";
import { frameTexts } from "./catalogue/frame";
import { localisationTexts } from "./catalogue/localisation";
import { previewTexts } from "./catalogue/preview";
import { workflowTexts } from "./catalogue/workflow";

const areas: ReadonlyArray<Readonly<Record<string, string>>> = [
  frameTexts,
  previewTexts,
  localisationTexts,
  workflowTexts,
  coreTextTranslations,
];

/** English source text → Simplified Chinese text, one flat map over every area. */
export const catalogue: Readonly<Record<string, string>> = Object.freeze(Object.assign({}, ...areas));
