import { sourceText } from "./source";
import type { Translate } from "./types";

export const UNEXPECTED_ERROR = sourceText("An unexpected application error occurred.");

/** The error's `code` when it is an object whose `code` is a text. */
export function errorCode(error: unknown): string | undefined {
  if (typeof error !== "object" || error === null) return undefined;
  const code = (error as { code?: unknown }).code;
  return typeof code === "string" ? code : undefined;
}

// The Project and Recipe wordings, complete sentences so each is translated whole.
// Rows are tried in order; the first whose suffix matches gives the text.
const DOCUMENT_ERROR_ROWS: ReadonlyArray<{
  suffixes: readonly string[];
  project: string;
  recipe: string;
}> = [
  {
    suffixes: ["_not_found"],
    project: sourceText("Project file was not found. Reload the library or choose the file again."),
    recipe: sourceText("Recipe file was not found. Reload the library or choose the file again."),
  },
  {
    suffixes: ["_json_invalid", "_content_invalid"],
    project: sourceText("Project file is damaged or invalid. Choose another saved file or contact support."),
    recipe: sourceText("Recipe file is damaged or invalid. Choose another saved file or contact support."),
  },
  {
    suffixes: ["_schema_unsupported"],
    project: sourceText("Project was made with a newer version. Update ORVANEL Studio before opening it."),
    recipe: sourceText("Recipe was made with a newer version. Update ORVANEL Studio before opening it."),
  },
  {
    suffixes: ["_read_failed", "_list_failed"],
    project: sourceText("Project files could not be read. Check file access and disk availability, then retry."),
    recipe: sourceText("Recipe files could not be read. Check file access and disk availability, then retry."),
  },
  {
    suffixes: ["_list_entry_invalid"],
    project: sourceText(
      "Project library contains an unreadable file. Other saved files were not changed; contact support for recovery.",
    ),
    recipe: sourceText(
      "Recipe library contains an unreadable file. Other saved files were not changed; contact support for recovery.",
    ),
  },
  {
    suffixes: ["_revision_conflict"],
    project: sourceText("Project was changed elsewhere. Reload it before saving again."),
    recipe: sourceText("Recipe was changed elsewhere. Reload it before saving again."),
  },
  {
    suffixes: ["_reference_mirror_failed", "_reference_restore_failed"],
    project: sourceText(
      "Project image files could not be prepared safely. Reload the library and contact support if the saved setup is missing.",
    ),
    recipe: sourceText(
      "Recipe image files could not be prepared safely. Reload the library and contact support if the saved setup is missing.",
    ),
  },
  {
    suffixes: ["_write_failed", "_replace_failed", "_directory_failed"],
    project: sourceText(
      "Project could not be saved safely. Check file access and disk space, then reload the library before retrying.",
    ),
    recipe: sourceText(
      "Recipe could not be saved safely. Check file access and disk space, then reload the library before retrying.",
    ),
  },
];

/** English wording of a failed command for the UI; translated where it is shown. */
export function describeError(error: unknown): string {
  const code = errorCode(error);
  if (code !== undefined) {
    const subject = code.startsWith("project_") ? "project" : code.startsWith("recipe_") ? "recipe" : null;
    if (subject) {
      const row = DOCUMENT_ERROR_ROWS.find((candidate) => candidate.suffixes.some((suffix) => code.endsWith(suffix)));
      if (row) return row[subject];
    }
  }
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return UNEXPECTED_ERROR;
}

export function isBatchBindingFault(error: unknown): boolean {
  const code = errorCode(error);
  return code === "workflow_operation_batch_binding_conflict" || code === "workflow_operation_batch_binding_unknown";
}

export function isOutcomeAmbiguous(error: unknown): boolean {
  return errorCode(error) === "workflow_operation_outcome_ambiguous";
}

export function isAlreadyReconciled(error: unknown): boolean {
  return errorCode(error) === "workflow_operation_already_reconciled";
}

export interface ValidationIssueLike {
  code: string;
  message: string;
}

const TOOL_TEMPLATES: Readonly<Record<string, string>> = {
  auto_tool_not_supported: sourceText("Auto Measurement tool '{tool}' uses Automatic Angle, which is not supported."),
  auto_search_roi_missing: sourceText("Auto Measurement tool '{tool}' has no enabled Search ROI."),
  auto_full_frame_not_supported: sourceText(
    "Auto Measurement tool '{tool}' requests Full Frame search, which is not supported.",
  ),
  auto_direction_required: sourceText("Auto Measurement tool '{tool}' requires Horizontal or Vertical direction."),
  auto_search_roi_type_mismatch: sourceText("Auto Measurement tool '{tool}' Search ROI type does not match the tool."),
  auto_tolerance_missing: sourceText("Auto Measurement tool '{tool}' is set to Tolerance Check without enabled limits."),
  calibration_required_for_tolerance: sourceText(
    "Tool '{tool}' can measure pixels, but millimeter tolerance will be Not evaluated without calibration.",
  ),
};

const FRAME_MISMATCH = /^Current frame (\d+) × (\d+) differs from recipe capture (\d+) × (\d+)\.$/;
const CALIBRATION_QUALITY = /^Calibration quality is ([^\s:]+): ([\s\S]*)$/;
const AUTO_CALIBRATION_QUALITY = /^Auto Measurement tool '([\s\S]*)' calibration quality is ([^\s:]+): ([\s\S]*)$/;
const NAMED_TOOL = /[tT]ool '([\s\S]*?)'/;

/** Translated text of one Recipe validation issue. */
export function localizeValidationIssue(issue: ValidationIssueLike, t: Translate): string {
  if (issue.code === "capture_frame_mismatch") {
    const match = FRAME_MISMATCH.exec(issue.message);
    if (match) {
      return t("Current frame {currentWidth} × {currentHeight} differs from recipe capture {recipeWidth} × {recipeHeight}.", {
        currentWidth: match[1],
        currentHeight: match[2],
        recipeWidth: match[3],
        recipeHeight: match[4],
      });
    }
  }
  if (issue.code === "calibration_quality_check") {
    const match = CALIBRATION_QUALITY.exec(issue.message);
    if (match) {
      return t("Calibration quality is {quality}: {reason}", {
        quality: t((match[1] ?? "").toUpperCase()),
        reason: t(match[2] ?? ""),
      });
    }
  }
  if (issue.code === "auto_calibration_quality_check") {
    const match = AUTO_CALIBRATION_QUALITY.exec(issue.message);
    if (match) {
      return t("Auto Measurement tool '{tool}' calibration quality is {quality}: {reason}", {
        tool: match[1],
        quality: t((match[2] ?? "").toUpperCase()),
        reason: t(match[3] ?? ""),
      });
    }
  }
  const template = Object.prototype.hasOwnProperty.call(TOOL_TEMPLATES, issue.code)
    ? TOOL_TEMPLATES[issue.code]
    : undefined;
  if (template !== undefined) {
    const match = NAMED_TOOL.exec(issue.message);
    if (match) return t(template, { tool: match[1] });
  }
  return t(issue.message);
}
