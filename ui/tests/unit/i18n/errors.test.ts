import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  describeError,
  errorCode,
  isAlreadyReconciled,
  isBatchBindingFault,
  isOutcomeAmbiguous,
  localizeValidationIssue,
} from "../../../src/i18n/errors";
import { translate } from "../../../src/i18n/locale";
import type { Translate } from "../../../src/i18n/types";

const appError = (code: string, message = "The core's own sentence.") => ({ code, message, recoverable: true });

describe("describeError for Project and Recipe codes", () => {
  const rows: Array<[string, string]> = [
    ["_not_found", "{subject} file was not found. Reload the library or choose the file again."],
    ["_json_invalid", "{subject} file is damaged or invalid. Choose another saved file or contact support."],
    ["_content_invalid", "{subject} file is damaged or invalid. Choose another saved file or contact support."],
    ["_schema_unsupported", "{subject} was made with a newer version. Update ORVANEL Studio before opening it."],
    ["_read_failed", "{subject} files could not be read. Check file access and disk availability, then retry."],
    ["_list_failed", "{subject} files could not be read. Check file access and disk availability, then retry."],
    [
      "_list_entry_invalid",
      "{subject} library contains an unreadable file. Other saved files were not changed; contact support for recovery.",
    ],
    ["_revision_conflict", "{subject} was changed elsewhere. Reload it before saving again."],
    [
      "_reference_mirror_failed",
      "{subject} image files could not be prepared safely. Reload the library and contact support if the saved setup is missing.",
    ],
    [
      "_reference_restore_failed",
      "{subject} image files could not be prepared safely. Reload the library and contact support if the saved setup is missing.",
    ],
    [
      "_write_failed",
      "{subject} could not be saved safely. Check file access and disk space, then reload the library before retrying.",
    ],
    [
      "_replace_failed",
      "{subject} could not be saved safely. Check file access and disk space, then reload the library before retrying.",
    ],
    [
      "_directory_failed",
      "{subject} could not be saved safely. Check file access and disk space, then reload the library before retrying.",
    ],
  ];
  for (const [prefix, subject] of [
    ["project", "Project"],
    ["recipe", "Recipe"],
  ] as const) {
    for (const [suffix, text] of rows) {
      const code = `${prefix}${suffix}`;
      it(code, () => {
        const expected = text.replace("{subject}", subject);
        assert.equal(describeError(appError(code)), expected);
        assert.notEqual(translate("zh-CN", expected), expected, "the whole sentence has a Chinese entry");
      });
    }
  }
  it("takes the first matching row: a list entry fault is not a list failure", () => {
    assert.match(describeError(appError("recipe_list_entry_invalid")), /unreadable file/);
  });
  it("answers the core's message for a Project or Recipe code without a row", () => {
    assert.equal(describeError(appError("recipe_name_required", "Recipe name is required.")), "Recipe name is required.");
  });
  it("applies the rows only to the two prefixes", () => {
    assert.equal(describeError(appError("reference_not_found", "Reference is gone.")), "Reference is gone.");
    assert.equal(describeError(appError("workflow_project_not_found", "Not here.")), "Not here.");
  });
});

describe("describeError for other errors", () => {
  const cases: Array<[string, unknown, string]> = [
    ["a shell text", "invalid args `request` for command `x`", "invalid args `request` for command `x`"],
    ["an AppError", appError("camera_not_running", "The camera must be running."), "The camera must be running."],
    ["a transport Error", new Error("Load failed"), "Load failed"],
    ["null", null, "An unexpected application error occurred."],
    ["a number", 42, "An unexpected application error occurred."],
    ["an object without a text message", { code: 3, message: 7 }, "An unexpected application error occurred."],
    ["a project code on a text", "project_not_found", "project_not_found"],
  ];
  for (const [name, error, expected] of cases) {
    it(name, () => assert.equal(describeError(error), expected));
  }
});

describe("error codes", () => {
  it("reads only a text code of an object", () => {
    assert.equal(errorCode(appError("x_y")), "x_y");
    assert.equal(errorCode({ code: 1 }), undefined);
    assert.equal(errorCode("x_y"), undefined);
    assert.equal(errorCode(null), undefined);
  });
  const cases: Array<[string, boolean, boolean, boolean]> = [
    ["workflow_operation_batch_binding_conflict", true, false, false],
    ["workflow_operation_batch_binding_unknown", true, false, false],
    ["workflow_operation_outcome_ambiguous", false, true, false],
    ["workflow_operation_already_reconciled", false, false, true],
    ["workflow_result_not_committed", false, false, false],
  ];
  for (const [code, binding, ambiguous, reconciled] of cases) {
    it(code, () => {
      assert.equal(isBatchBindingFault(appError(code)), binding);
      assert.equal(isOutcomeAmbiguous(appError(code)), ambiguous);
      assert.equal(isAlreadyReconciled(appError(code)), reconciled);
      assert.equal(isBatchBindingFault(code), false, "a bare text has no code");
    });
  }
});

describe("localizeValidationIssue", () => {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const t: Translate = (source, values) => {
    calls.push([source, values]);
    return `<${source}>${values ? JSON.stringify(values) : ""}`;
  };
  const cases: Array<[string, string, string, Array<[string, Record<string, unknown> | undefined]>]> = [
    [
      "capture_frame_mismatch",
      "Current frame 1280 × 720 differs from recipe capture 1920 × 1080.",
      "frame sizes in order",
      [
        [
          "Current frame {currentWidth} × {currentHeight} differs from recipe capture {recipeWidth} × {recipeHeight}.",
          { currentWidth: "1280", currentHeight: "720", recipeWidth: "1920", recipeHeight: "1080" },
        ],
      ],
    ],
    [
      "capture_frame_mismatch",
      "Current frame 1280.5 × 720 differs from recipe capture 1920 × 1080.",
      "a fraction is not a whole number",
      [["Current frame 1280.5 × 720 differs from recipe capture 1920 × 1080.", undefined]],
    ],
    [
      "calibration_quality_check",
      "Calibration quality is poor: Calibration line is short.",
      "the quality word upper-cased and translated, the reason translated",
      [
        ["POOR", undefined],
        ["Calibration line is short.", undefined],
        ["Calibration quality is {quality}: {reason}", { quality: "<POOR>", reason: "<Calibration line is short.>" }],
      ],
    ],
    [
      "auto_calibration_quality_check",
      "Auto Measurement tool 'Gap A' calibration quality is check: Frame size changed.",
      "tool, word and reason",
      [
        ["CHECK", undefined],
        ["Frame size changed.", undefined],
        [
          "Auto Measurement tool '{tool}' calibration quality is {quality}: {reason}",
          { tool: "Gap A", quality: "<CHECK>", reason: "<Frame size changed.>" },
        ],
      ],
    ],
    [
      "calibration_quality_check",
      "Calibration is missing.",
      "a message off the pattern is translated whole",
      [["Calibration is missing.", undefined]],
    ],
  ];
  for (const [code, message, name, expected] of cases) {
    it(`${code}: ${name}`, () => {
      calls.length = 0;
      localizeValidationIssue({ code, message }, t);
      assert.deepEqual(calls, expected);
    });
  }
  const toolRows: Array<[string, string, string]> = [
    ["auto_tool_not_supported", "Auto Measurement tool 'Angle 1' uses Automatic Angle, which is not supported.", "Auto Measurement tool '{tool}' uses Automatic Angle, which is not supported."],
    ["auto_search_roi_missing", "Auto Measurement tool 'W' has no enabled Search ROI.", "Auto Measurement tool '{tool}' has no enabled Search ROI."],
    ["auto_full_frame_not_supported", "Auto Measurement tool 'W' requests Full Frame search.", "Auto Measurement tool '{tool}' requests Full Frame search, which is not supported."],
    ["auto_direction_required", "Auto Measurement tool 'W' needs a direction.", "Auto Measurement tool '{tool}' requires Horizontal or Vertical direction."],
    ["auto_search_roi_type_mismatch", "Auto Measurement tool 'W' Search ROI type does not match the tool.", "Auto Measurement tool '{tool}' Search ROI type does not match the tool."],
    ["auto_tolerance_missing", "Auto Measurement tool 'W' is set to Tolerance Check without enabled limits.", "Auto Measurement tool '{tool}' is set to Tolerance Check without enabled limits."],
    ["calibration_required_for_tolerance", "Tool 'W' can measure pixels, but millimeter tolerance will be Not evaluated without calibration.", "Tool '{tool}' can measure pixels, but millimeter tolerance will be Not evaluated without calibration."],
  ];
  for (const [code, message, template] of toolRows) {
    it(`${code} takes its template`, () => {
      calls.length = 0;
      localizeValidationIssue({ code, message }, t);
      const tool = /'([^']*)'/.exec(message)?.[1];
      assert.deepEqual(calls, [[template, { tool }]]);
      assert.notEqual(translate("zh-CN", template, { tool }), translate("en", template, { tool }));
    });
  }
  it("a table code whose message names no tool is translated whole", () => {
    calls.length = 0;
    localizeValidationIssue({ code: "auto_search_roi_missing", message: "No Search ROI." }, t);
    assert.deepEqual(calls, [["No Search ROI.", undefined]]);
  });
  it("another code naming a tool is translated whole", () => {
    calls.length = 0;
    localizeValidationIssue({ code: "auto_other", message: "Auto Measurement tool 'W' failed." }, t);
    assert.deepEqual(calls, [["Auto Measurement tool 'W' failed.", undefined]]);
  });
  it("reads through the real catalogue", () => {
    const zh: Translate = (source, values) => translate("zh-CN", source, values);
    assert.equal(
      localizeValidationIssue({ code: "calibration_quality_check", message: "Calibration quality is good: Not in the catalogue." }, zh),
      "标定质量为良好：Not in the catalogue.",
    );
  });
});
