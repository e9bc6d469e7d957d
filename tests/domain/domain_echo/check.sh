#!/usr/bin/env bash
# Checks domain_echo from outside: OPERATION [FRAMES] < INPUT -> exact output
# and exit code. Frames are written by synthetic_ppm into a scratch folder.
set -u
echo_bin=$1
ppm_bin=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {
  local want=$1 want_rc=$2 input=$3
  shift 3
  local got rc
  got=$(printf '%s' "$input" | "$echo_bin" "$@" 2>&1)
  rc=$?
  if [ "$got" != "$want" ] || [ "$rc" -ne "$want_rc" ]; then
    printf 'FAIL %s <<< %s\n  got  (%s) %s\n  want (%s) %s\n' "$*" "$input" "$rc" "$got" "$want_rc" "$want"
    failures=$((failures + 1))
  fi
}
"$ppm_bin" gray 8 8 "$scratch/gray.ppm" || exit 1

# ROI updates: the clearing path, and the clip path with one clamped and one removed ROI.
check '{"rois":[],"previousFrameSize":{"width":640,"height":480},"newFrameSize":{"width":1280,"height":720},"frameSizeChanged":true,"clearedRoiCount":2,"removedRoiIds":["a","b"],"clampedRoiIds":[],"message":"Frame size changed to 1280 × 720; 2 ROI(s) were cleared for safety."}' 0 \
  '{"rois":[["a","A",[0,0,5,5],false],["b","B",[1,1,5,5],true]],"previousFrameSize":[640,480],"newFrameSize":[1280,720]}' \
  update_rois_for_frame_size
check '{"rois":[{"id":"a","name":"A","rect":{"x":1270,"y":0,"width":10,"height":20},"isAlignmentRoi":false}],"previousFrameSize":null,"newFrameSize":{"width":1280,"height":720},"frameSizeChanged":false,"clearedRoiCount":0,"removedRoiIds":["b"],"clampedRoiIds":["a"],"message":"1 ROI(s) clamped and 1 invalid ROI(s) removed for the current frame size."}' 0 \
  '{"rois":[["a","A",[1270,0,20,20],false],["b","B",[1277,0,20,20],false]],"previousFrameSize":null,"newFrameSize":[1280,720]}' \
  update_rois_for_frame_size

# ---- Project rules, manual measurement and calibration ----
project_draft='{"name":"Bracket","mode":"basic","requestedResolution":"","frameSize":{"width":640,"height":480},"rois":[{"id":"roi-1","name":"Hole","rect":{"x":10,"y":10,"width":50,"height":50},"isAlignmentRoi":false}],"reference":null,"referenceComparison":{"differenceThresholdPercent":5,"pixelThreshold":30,"noiseReductionEnabled":false},"brightnessRule":null,"alignment":{"enabled":false,"alignmentRoiId":null,"maximumSearchRangePixels":40,"minimumScore":0.6,"localRefinementEnabled":false,"localSearchRangePixels":8,"minimumLocalMatchScore":0.7},"calibration":null,"manualMeasurements":[],"notes":""}'
check 'null' 0 "$project_draft" validate_project_draft
check '{"code":"project_name_required","message":"Project name is required.","recoverable":true}' 1 \
  "${project_draft/Bracket/ }" validate_project_draft
# One ROI and nothing to measure: an inspection Project; an omitted flag reads as false.
check '{"name":"Bracket","mode":"inspection","requestedResolution":"","frameSize":{"width":640,"height":480},"rois":[{"id":"roi-1","name":"Hole","rect":{"x":10,"y":10,"width":50,"height":50},"isAlignmentRoi":false}],"reference":null,"referenceComparison":{"differenceThresholdPercent":5.0,"pixelThreshold":30,"noiseReductionEnabled":false},"brightnessRule":null,"alignment":{"enabled":false,"alignmentRoiId":null,"maximumSearchRangePixels":40,"minimumScore":0.6,"localRefinementEnabled":false,"localSearchRangePixels":8,"minimumLocalMatchScore":0.7},"calibration":null,"manualMeasurements":[],"hasAutoMeasurement":false,"notes":""}' 0 \
  "$project_draft" normalize_project_draft
# 100 pixels for 50 mm: 0.5 mm per pixel.
check '{"point1":{"x":10,"y":10},"point2":{"x":110,"y":10},"millimetersPerPixel":0.5,"realDistanceMillimeters":50.0,"pixelDistance":100.0,"frameSize":{"width":640,"height":480},"createdAtMs":7}' 0 \
  '{"evidenceId":"e","point1":{"x":10,"y":10},"point2":{"x":110,"y":10},"realDistanceMillimeters":50,"frameSize":{"width":640,"height":480},"createdAtMs":7}' \
  calibrate_measurement
check '{"code":"calibration_points_too_close","message":"Calibration points are too close.","recoverable":true}' 1 \
  '{"evidenceId":"e","point1":{"x":10,"y":10},"point2":{"x":10,"y":10},"realDistanceMillimeters":50,"frameSize":{"width":640,"height":480},"createdAtMs":7}' \
  calibrate_measurement
# The 3-4-5 line at 0.5 mm per pixel.
manual_line='"definition":{"id":"m-1","label":"Gap","geometry":{"type":"line","point1":{"x":0,"y":0},"point2":{"x":3,"y":4}}},"frameSize":{"width":640,"height":480}'
check '{"measurementId":"m-1","label":"Gap","geometry":{"type":"line","point1":{"x":0,"y":0},"point2":{"x":3,"y":4}},"metrics":{"type":"line","pixelDistance":5.0,"lengthMillimeters":2.5},"evidenceId":"","frameSource":"","frameSequence":0,"capturedAtMs":0,"frameHash":""}' 0 \
  '{"evidenceId":"e",'"$manual_line"',"calibration":{"point1":{"x":10,"y":10},"point2":{"x":110,"y":10},"millimetersPerPixel":0.5,"realDistanceMillimeters":50,"pixelDistance":100,"frameSize":{"width":640,"height":480},"createdAtMs":7}}' \
  evaluate_manual_measurement
check '{"code":"measurement_calibration_required","message":"Calibrate before measuring line dimensions.","recoverable":true}' 1 \
  '{"evidenceId":"e",'"$manual_line"',"calibration":null}' evaluate_manual_measurement
check '{"quality":"unknown","message":"Not calibrated.","reason":"Not calibrated.","pixelDistance":null,"millimetersPerPixel":null,"savedFrameSize":null,"currentFrameSize":{"width":640,"height":480},"isFrameSizeMatched":false}' 0 \
  '{"currentFrameSize":{"width":640,"height":480}}' evaluate_calibration_quality
# Recipe structure: capture and report only, so the tidied draft is a "draft" with those two steps.
recipe_draft='{"name":" Gauge ","mode":"mixed","description":"","notes":"","workflowSteps":[],"capture":{"enabled":true,"requestedResolution":"","frameSize":[640,480]},"inspection":{"enabled":false,"rois":[],"comparison":{"differenceThresholdPercent":5,"pixelThreshold":0,"noiseReductionEnabled":false},"alignment":{"enabled":false,"maximumSearchRangePixels":0,"minimumScore":0,"localRefinementEnabled":false,"localSearchRangePixels":0,"minimumLocalMatchScore":0}},"manualMeasurement":{"enabled":false,"measurements":[]},"autoMeasurement":{"tools":[]},"report":{"enabled":true,"includePdf":false,"includeCsv":true,"includeAnnotatedImage":false}}'
check 'null' 0 "$recipe_draft" validate_recipe_structure
check '{"code":"recipe_name_required","message":"Recipe name is required.","recoverable":true}' 1 \
  "${recipe_draft/ Gauge /}" validate_recipe_structure
check '{"name":"Gauge","mode":"draft","description":"","notes":"","workflowSteps":["capture","report"],"capture":{"enabled":true,"requestedResolution":"","frameSize":{"width":640,"height":480}},"inspection":{"enabled":false,"rois":[],"reference":null,"comparison":{"differenceThresholdPercent":5.0,"pixelThreshold":0,"noiseReductionEnabled":false},"brightnessRule":null,"alignment":{"enabled":false,"alignmentRoiId":null,"maximumSearchRangePixels":0,"minimumScore":0.0,"localRefinementEnabled":false,"localSearchRangePixels":0,"minimumLocalMatchScore":0.0}},"manualMeasurement":{"enabled":false,"measurements":[],"calibration":null},"autoMeasurement":{"tools":[],"selectedToolId":null},"report":{"enabled":true,"includePdf":false,"includeCsv":true,"includeAnnotatedImage":false}}' 0 \
  "$recipe_draft" normalize_recipe_draft
check '{"code":"recipe_name_required","message":"Recipe name is required.","recoverable":true}' 1 \
  "${recipe_draft/ Gauge /}" normalize_recipe_draft
# The fingerprint of the tidied draft above: sha256sum of its compact text.
check '"'"$(printf '%s' '{"name":"Gauge","mode":"draft","description":"","notes":"","workflowSteps":["capture","report"],"capture":{"enabled":true,"requestedResolution":"","frameSize":{"width":640,"height":480}},"inspection":{"enabled":false,"rois":[],"reference":null,"comparison":{"differenceThresholdPercent":5.0,"pixelThreshold":0,"noiseReductionEnabled":false},"brightnessRule":null,"alignment":{"enabled":false,"alignmentRoiId":null,"maximumSearchRangePixels":0,"minimumScore":0.0,"localRefinementEnabled":false,"localSearchRangePixels":0,"minimumLocalMatchScore":0.0}},"manualMeasurement":{"enabled":false,"measurements":[],"calibration":null},"autoMeasurement":{"tools":[],"selectedToolId":null},"report":{"enabled":true,"includePdf":false,"includeCsv":true,"includeAnnotatedImage":false}}' | sha256sum | cut -c1-64)"'"' 0 \
  '{"schemaVersion":1,"recipeId":"r","revision":2,"createdAtMs":0,"updatedAtMs":0,"softwareVersion":"","draft":{"name":"Gauge","mode":"draft","description":"","notes":"","workflowSteps":["capture","report"],"capture":{"enabled":true,"requestedResolution":"","frameSize":[640,480]},"inspection":{"enabled":false,"rois":[],"comparison":{"differenceThresholdPercent":5,"pixelThreshold":0,"noiseReductionEnabled":false},"alignment":{"enabled":false,"maximumSearchRangePixels":0,"minimumScore":0,"localRefinementEnabled":false,"localSearchRangePixels":0,"minimumLocalMatchScore":0}},"manualMeasurement":{"enabled":false,"measurements":[]},"autoMeasurement":{"tools":[],"selectedToolId":"gone"},"report":{"enabled":true,"includePdf":false,"includeCsv":true,"includeAnnotatedImage":false}}}' \
  workflow_configuration_fingerprint
# ---- end of the Project rules, manual measurement and calibration ----

# ---- Reference comparison and single-ROI checks ----
"$ppm_bin" black 16 16 "$scratch/black16.ppm" || exit 1
"$ppm_bin" vertical-step 16 16 "$scratch/step16.ppm" || exit 1
"$ppm_bin" gray 20 16 "$scratch/gray20.ppm" || exit 1
inspection_request='{"reference":{"id":"ref-1","createdAtMs":0,"frameSize":{"width":16,"height":16},"rawImageRelativePath":"references/ref-1/raw.png"},"rois":[{"id":"left","name":"Left","rect":{"x":0,"y":0,"width":8,"height":16},"isAlignmentRoi":false},{"id":"right","name":"Right","rect":{"x":8,"y":0,"width":8,"height":16},"isAlignmentRoi":false}],"comparison":{"differenceThresholdPercent":5,"pixelThreshold":0,"noiseReductionEnabled":false},"alignment":{"enabled":false,"alignmentRoiId":null,"maximumSearchRangePixels":40,"minimumScore":0.6,"localRefinementEnabled":false,"localSearchRangePixels":8,"minimumLocalMatchScore":0.7}}'
# Black against the step: the dark half matches, the light half differs everywhere; pixel threshold 0 applies as 1.
check '{"evidenceContextId":"","referenceId":"","frameSize":{"width":16,"height":16},"decision":"ng","differencePercent":50.0,"differencePixels":128,"inspectedPixels":256,"roiCount":2,"ngCount":1,"failedCount":0,"comparison":{"differenceThresholdPercent":5.0,"pixelThreshold":1,"noiseReductionEnabled":false},"alignmentStatus":"disabled","alignmentOffsetX":0,"alignmentOffsetY":0,"alignmentScore":null,"roiResults":[{"roiId":"left","roiName":"Left","roi":{"x":0,"y":0,"width":8,"height":16},"alignedX":0,"alignedY":0,"localOffsetX":0,"localOffsetY":0,"localMatchScore":null,"localRefinementStatus":"disabled","differencePercent":0.0,"thresholdPercent":5.0,"differencePixels":0,"totalPixels":128,"outOfBounds":false,"failureReason":null,"decision":"ok"},{"roiId":"right","roiName":"Right","roi":{"x":8,"y":0,"width":8,"height":16},"alignedX":8,"alignedY":0,"localOffsetX":0,"localOffsetY":0,"localMatchScore":null,"localRefinementStatus":"disabled","differencePercent":100.0,"thresholdPercent":5.0,"differencePixels":128,"totalPixels":128,"outOfBounds":false,"failureReason":null,"decision":"ng"}],"message":"1 of 2 ROI results exceed the difference threshold."}' 0 \
  "$inspection_request" evaluate_reference_inspection "$scratch/black16.ppm" "$scratch/step16.ppm"
check '{"code":"inspection_threshold_invalid","message":"Difference threshold must be between 0% and 100%.","recoverable":true}' 1 \
  "${inspection_request/\"differenceThresholdPercent\":5/\"differenceThresholdPercent\":101}" \
  evaluate_reference_inspection "$scratch/black16.ppm" "$scratch/step16.ppm"
check 'the reference and current frames differ in size' 2 \
  "$inspection_request" evaluate_reference_inspection "$scratch/black16.ppm" "$scratch/gray20.ppm"
# Columns 4..11 of the step: half of them are 255, above the range.
check '{"mode":"brightness-range","status":"ng","differencePercent":50.0,"thresholdPercent":40.0,"affectedPixels":20,"inspectedPixels":40,"averageBrightness":127.5,"message":"50.00% of ROI pixels are outside brightness 0–200; average brightness is 127.5.","roi":{"x":4,"y":0,"width":8,"height":5}}' 0 \
  '{"roi":{"x":4,"y":0,"width":8,"height":5},"settings":{"minimumBrightness":0,"maximumBrightness":200,"maximumAffectedPercent":40}}' \
  evaluate_brightness_roi "$scratch/step16.ppm"
check '{"code":"invalid_brightness_range","message":"Minimum brightness cannot exceed maximum brightness.","recoverable":true}' 1 \
  '{"roi":{"x":4,"y":0,"width":8,"height":5},"settings":{"minimumBrightness":201,"maximumBrightness":200,"maximumAffectedPercent":40}}' \
  evaluate_brightness_roi "$scratch/step16.ppm"
# The defect disc's rightmost pixel is 1 % of a 10 x 10 ROI: NG.
check '{"mode":"synthetic-difference","status":"ng","differencePercent":1.0,"thresholdPercent":1.0,"affectedPixels":1,"inspectedPixels":100,"averageBrightness":null,"message":"Difference 1.00% exceeds the 1.00% threshold.","roi":{"x":848,"y":355,"width":10,"height":10}}' 0 \
  '{"x":848,"y":355,"width":10,"height":10}' evaluate_synthetic_roi
check '{"code":"roi_out_of_bounds","message":"ROI must stay inside the 1280 × 720 frame.","recoverable":true}' 1 \
  '{"x":1276,"y":0,"width":5,"height":5}' evaluate_synthetic_roi
# ---- end of the reference comparison and single-ROI checks ----
# ---- Recipe setup, execution preview, workflow overview and Batch statistics ----
# A capture-and-report draft: its only findings are the two general warnings.
setup_draft='{"name":"Gauge","mode":"draft","description":"","notes":"","workflowSteps":["capture","report"],"capture":{"enabled":true,"requestedResolution":"","frameSize":[640,480]},"inspection":{"enabled":false,"rois":[],"comparison":{"differenceThresholdPercent":5,"pixelThreshold":0,"noiseReductionEnabled":false},"alignment":{"enabled":false,"maximumSearchRangePixels":0,"minimumScore":0,"localRefinementEnabled":false,"localSearchRangePixels":0,"minimumLocalMatchScore":0}},"manualMeasurement":{"enabled":false,"measurements":[]},"autoMeasurement":{"tools":[]},"report":{"enabled":true,"includePdf":false,"includeCsv":true,"includeAnnotatedImage":false}}'
setup_document='{"schemaVersion":1,"recipeId":"r","revision":2,"createdAtMs":0,"updatedAtMs":0,"softwareVersion":"","draft":'"$setup_draft"'}'
name_required='{"code":"recipe_name_required","message":"Recipe name is required.","recoverable":true}'
check '{"severity":"warning","issues":[{"severity":"warning","category":"general","code":"recipe_draft","message":"Recipe mode is Draft.","nextAction":"Configure Inspection or Measurement before production use."},{"severity":"warning","category":"general","code":"recipe_definition_empty","message":"Recipe has no inspection, manual measurement, or auto measurement definition.","nextAction":"Configure at least one inspection or measurement definition."}],"summaryLines":["Mode: Draft","Workflow: Capture → Report","Capture: 640 × 480","Requested resolution: Not available","Current frame size: 640 × 480","Capture check: OK","Inspection: 0 ROI, reference missing","Inspection parameters: difference ≤ 5.000%, pixel threshold 1, noise reduction Off","Alignment: Disabled | global ±10 px @ 0.00 | local Disabled ±0 px @ 0.00","Measurement: 0 manual, 0 enabled / 0 auto tools","Manual tools: None","Calibration required: No","Calibration available in recipe: No","Calibration quality: Unknown - Not calibrated.","Report: enabled | PDF Disabled | CSV Enabled | annotated image Disabled","Setup: Warning","General: Warning - Recipe mode is Draft.","General: Warning - Recipe has no inspection, manual measurement, or auto measurement definition."]}' 0 \
  '{"draft":'"$setup_draft"',"currentFrameSize":[640,480]}' validate_recipe_setup
check "$name_required" 1 '{"draft":'"${setup_draft/Gauge/}"',"currentFrameSize":null}' validate_recipe_setup
check '{"severity":"warning","steps":[{"stepIndex":0,"stepType":"capture","title":"Capture current frame","detailLines":["Recipe capture size: 640 × 480","Current frame size: Not available","Requested resolution: Not available"],"severity":"ready","statusText":"Ready"},{"stepIndex":1,"stepType":"report","title":"Save report outputs","detailLines":["PDF: Disabled","CSV: Enabled","Annotated image: Disabled"],"severity":"ready","statusText":"Ready"}],"summaryLines":["Execution preview: Warning","Steps: 2","Next action: Review warnings, then run if acceptable.","1. Capture current frame","   Recipe capture size: 640 × 480","   Current frame size: Not available","   Requested resolution: Not available","   Status: Ready","2. Save report outputs","   PDF: Disabled","   CSV: Enabled","   Annotated image: Disabled","   Status: Ready","Execution: Supported workflow steps can run via Run Workflow."]}' 0 \
  '{"draft":'"$setup_draft"',"currentFrameSize":null}' build_recipe_execution_preview
check "$name_required" 1 '{"draft":'"${setup_draft/Gauge/}"',"currentFrameSize":null}' build_recipe_execution_preview
setup_validation='{"severity":"warning","issues":[{"severity":"warning","category":"general","code":"recipe_draft","message":"Recipe mode is Draft.","nextAction":"Configure Inspection or Measurement before production use."},{"severity":"warning","category":"general","code":"recipe_definition_empty","message":"Recipe has no inspection, manual measurement, or auto measurement definition.","nextAction":"Configure at least one inspection or measurement definition."}],"summaryLines":["Mode: Draft","Workflow: Capture → Report","Capture: 640 × 480","Requested resolution: Not available","Current frame size: 640 × 480","Capture check: OK","Inspection: 0 ROI, reference missing","Inspection parameters: difference ≤ 5.000%, pixel threshold 1, noise reduction Off","Alignment: Disabled | global ±10 px @ 0.00 | local Disabled ±0 px @ 0.00","Measurement: 0 manual, 0 enabled / 0 auto tools","Manual tools: None","Calibration required: No","Calibration available in recipe: No","Calibration quality: Unknown - Not calibrated.","Report: enabled | PDF Disabled | CSV Enabled | annotated image Disabled","Setup: Warning","General: Warning - Recipe mode is Draft.","General: Warning - Recipe has no inspection, manual measurement, or auto measurement definition."]}'
setup_preview='{"severity":"warning","steps":[{"stepIndex":0,"stepType":"capture","title":"Capture current frame","detailLines":["Recipe capture size: 640 × 480","Current frame size: 640 × 480","Requested resolution: Not available"],"severity":"ready","statusText":"Ready"},{"stepIndex":1,"stepType":"report","title":"Save report outputs","detailLines":["PDF: Disabled","CSV: Enabled","Annotated image: Disabled"],"severity":"ready","statusText":"Ready"}],"summaryLines":["Execution preview: Warning","Steps: 2","Next action: Review warnings, then run if acceptable.","1. Capture current frame","   Recipe capture size: 640 × 480","   Current frame size: 640 × 480","   Requested resolution: Not available","   Status: Ready","2. Save report outputs","   PDF: Disabled","   CSV: Enabled","   Annotated image: Disabled","   Status: Ready","Execution: Supported workflow steps can run via Run Workflow."]}'
# The overview at the Recipe's size: the first warning decides the readiness; the requested resolution shows as stored.
check '{"validation":'"$setup_validation"',"preview":'"$setup_preview"',"tree":{"roots":[{"nodeId":"recipe","title":"Recipe: Gauge","status":"warning","description":"Reusable workflow template for similar inspection or measurement jobs.","message":"Recipe workflow has setup warnings.","parameters":["Mode: Draft","Workflow steps: 2","Schema: 1","Revision: 2"],"children":[{"nodeId":"capture","title":"Camera / Capture","status":"ready","description":"Defines the frame size expected by this recipe.","message":"Ready","parameters":["Recipe capture size: 640 × 480","Requested resolution: "],"children":[]},{"nodeId":"roi","title":"ROI Setup","status":"disabled","description":"Regions that define what inspection compares.","message":"ROI setup is not needed for this workflow.","parameters":["ROI definitions: 0","Valid ROI definitions: 0"],"children":[]},{"nodeId":"reference","title":"Reference","status":"disabled","description":"Golden image used by ROI comparison.","message":"Reference is not needed for this workflow.","parameters":["Reference: Not configured"],"children":[]},{"nodeId":"export","title":"Export","status":"ready","description":"Workflow result outputs created by Run Workflow.","message":"Ready","parameters":["PDF: No","CSV: Yes","Annotated image: No"],"children":[]}]}],"selectedNodeId":"recipe"},"readiness":{"status":"needs-setup","nextAction":"Configure Inspection or Measurement before production use.","summary":"Recipe mode is Draft."}}' 0 \
  '{"recipe":'"$setup_document"',"frameSize":[640,480],"latestResultIsStale":true}' build_workflow_overview
check "$name_required" 1 '{"recipe":'"${setup_document/Gauge/}"',"frameSize":null,"latestResultIsStale":false}' build_workflow_overview
# The session is bound to the fingerprint of the draft's compact form (the tidied draft of the Recipe checks above).
setup_fingerprint=$(printf '%s' '{"name":"Gauge","mode":"draft","description":"","notes":"","workflowSteps":["capture","report"],"capture":{"enabled":true,"requestedResolution":"","frameSize":{"width":640,"height":480}},"inspection":{"enabled":false,"rois":[],"reference":null,"comparison":{"differenceThresholdPercent":5.0,"pixelThreshold":0,"noiseReductionEnabled":false},"brightnessRule":null,"alignment":{"enabled":false,"alignmentRoiId":null,"maximumSearchRangePixels":0,"minimumScore":0.0,"localRefinementEnabled":false,"localSearchRangePixels":0,"minimumLocalMatchScore":0.0}},"manualMeasurement":{"enabled":false,"measurements":[],"calibration":null},"autoMeasurement":{"tools":[],"selectedToolId":null},"report":{"enabled":true,"includePdf":false,"includeCsv":true,"includeAnnotatedImage":false}}' | sha256sum | cut -c1-64)
empty_summary='{"runCount":0,"measuredCount":0,"okCount":0,"ngCount":0,"warningCount":0,"errorCount":0,"okRate":null,"ngRate":null,"averageValue":null,"minimumValue":null,"maximumValue":null,"unit":"","goodQualityCount":0,"fairQualityCount":0,"poorQualityCount":0,"invalidQualityCount":0}'
session_head='{"schemaVersion":2,"batchId":"b-1","recipeId":"r","recipeRevision":2,"recipeName":"Gauge","recipeMode":"draft","configurationFingerprint":"'"$setup_fingerprint"'","startedAtMs":5,"finishedAtMs":null,"status":"active","outputFolder":"/b","exports":["batch_session.json","batch_summary.json","batch_summary.csv","batch_runs.csv","batch_tool_results.csv"]'
new_session="$session_head"',"totalCount":0,"passCount":0,"failCount":0,"warningCount":0,"errorCount":0,"passRate":0.0,"autoMeasurementSummary":'"$empty_summary"',"runItems":[]}'
check "$new_session" 0 '{"batchId":"b-1","recipe":'"$setup_document"',"startedAtMs":5,"outputFolder":"/b"}' start_batch_session
# A skipped run of that Recipe bound to the Batch: a warning, and the status string as its message.
bound_run='{"schemaVersion":3,"operationId":"op-1","runId":"run-1","startedAtMs":7,"finishedAtMs":9,"recipeId":"r","recipeRevision":2,"recipeName":"Gauge","recipeMode":"draft","configurationFingerprint":"'"$setup_fingerprint"'","batchBindingKnown":true,"activeBatchId":"b-1","referenceContentSha256":null,"overallStatus":"skipped","frameSource":"Synthetic","outputFolder":"/runs/1","resultJsonPath":"/runs/1/workflow_run_result.json","stepResults":[],"validationResult":{"severity":"passed","issues":[],"summaryLines":[]},"executionPreview":null,"inspectionResult":null,"autoMeasurementResult":null,"reportArtifacts":null,"errorMessage":null}'
skipped_item='{"operationId":"op-1","runId":"run-1","startedAtMs":7,"workflowStatus":"skipped","recipeName":"Gauge","recipeMode":"draft","inspectionResult":"-","roiCount":0,"ngCount":0,"autoMeasurementToolCount":0,"autoMeasurementMeasuredCount":0,"autoMeasurementOkCount":0,"autoMeasurementNgCount":0,"autoMeasurementWarningCount":0,"autoMeasurementErrorCount":0,"firstToolName":"","firstMeasurementValue":null,"firstMeasurementUnit":"","firstMeasurementStatus":"","firstMeasurementQuality":"","outputFolder":"/runs/1","resultJsonPath":"/runs/1/workflow_run_result.json","message":"skipped"}'
check "$skipped_item" 0 "$bound_run" workflow_run_item
check '{"changed":true,"session":'"$session_head"',"totalCount":1,"passCount":0,"failCount":0,"warningCount":1,"errorCount":0,"passRate":0.0,"autoMeasurementSummary":'"$empty_summary"',"runItems":['"$skipped_item"']}}' 0 \
  '{"session":'"$new_session"',"runResult":'"$bound_run"'}' add_workflow_run
check '{"code":"batch_workflow_binding_mismatch","message":"Workflow operation '"'op-1'"' is not bound to active Batch '"'b-1'"'.","recoverable":true}' 1 \
  '{"session":'"$new_session"',"runResult":'"${bound_run/\"activeBatchId\":\"b-1\"/\"activeBatchId\":null}"'}' add_workflow_run
# Two judged first values in one unit (the second trimmed and in capitals); the stale counts are recomputed.
width_ok='{"operationId":"op-1","runId":"run-1","startedAtMs":7,"workflowStatus":"passed","recipeName":"Gauge","recipeMode":"draft","inspectionResult":"-","roiCount":0,"ngCount":0,"autoMeasurementToolCount":1,"autoMeasurementMeasuredCount":1,"autoMeasurementOkCount":1,"autoMeasurementNgCount":0,"autoMeasurementWarningCount":0,"autoMeasurementErrorCount":0,"firstToolName":"Width","firstMeasurementValue":1.5,"firstMeasurementUnit":"mm","firstMeasurementStatus":"ok","firstMeasurementQuality":"good","outputFolder":"/runs/1","resultJsonPath":"/runs/1/r.json","message":"passed"}'
width_ng='"runId":"run-2","startedAtMs":8,"workflowStatus":"failed","recipeName":"Gauge","recipeMode":"draft","inspectionResult":"-","roiCount":0,"ngCount":0,"autoMeasurementToolCount":1,"autoMeasurementMeasuredCount":1,"autoMeasurementOkCount":0,"autoMeasurementNgCount":1,"autoMeasurementWarningCount":0,"autoMeasurementErrorCount":0,"firstToolName":"Width","firstMeasurementValue":2.5,"firstMeasurementUnit":" MM","firstMeasurementStatus":"ng","firstMeasurementQuality":"fair","outputFolder":"/runs/2","resultJsonPath":"/runs/2/r.json","message":"failed"}'
width_summary='{"runCount":2,"measuredCount":2,"okCount":1,"ngCount":1,"warningCount":0,"errorCount":0,"okRate":50.0,"ngRate":50.0,"averageValue":2.0,"minimumValue":1.5,"maximumValue":2.5,"unit":"mm","goodQualityCount":1,"fairQualityCount":1,"poorQualityCount":0,"invalidQualityCount":0}'
check "$width_summary" 0 '['"$width_ok"',{'"$width_ng"']' auto_measurement_summary
stale_session='{"schemaVersion":2,"batchId":"b-1","recipeName":"Gauge","recipeMode":"draft","startedAtMs":5,"finishedAtMs":null,"status":"active","outputFolder":"/b","exports":[],"totalCount":9,"passCount":9,"failCount":0,"warningCount":0,"errorCount":0,"passRate":100.0,"autoMeasurementSummary":'"$empty_summary"',"runItems":['"$width_ok"',{'"$width_ng"']}'
check '{"schemaVersion":2,"batchId":"b-1","recipeId":"","recipeRevision":0,"recipeName":"Gauge","recipeMode":"draft","configurationFingerprint":"","startedAtMs":5,"finishedAtMs":null,"status":"active","outputFolder":"/b","exports":[],"totalCount":2,"passCount":1,"failCount":1,"warningCount":0,"errorCount":0,"passRate":50.0,"autoMeasurementSummary":'"$width_summary"',"runItems":['"$width_ok"',{"operationId":"",'"$width_ng"']}' 0 \
  "$stale_session" recalculate_batch_statistics
# Batch records are read as their files are: a repeated key is refused with its position.
check 'arguments: duplicate field `batchId` at line 1 column 45' 2 \
  "${stale_session/\"batchId\":\"b-1\",/\"batchId\":\"b-1\",\"batchId\":\"b-2\",}" recalculate_batch_statistics
# ---- end of the Recipe setup, execution preview, workflow overview and Batch statistics ----
# ---- automatic measurement: runs, repeatability ----
"$ppm_bin" gray 120 120 "$scratch/gray120.ppm" || exit 1
head -c -1 "$scratch/gray.ppm" > "$scratch/truncated.ppm"
edge_settings='{"threshold":0,"smoothingEnabled":false,"maximumEdgePoints":0,"edgeBandRatio":0,"minimumEdgePointsPerBand":0}'
angle_tool='{"id":"a","name":"Angle","toolType":"edge-angle","enabled":true,"searchRoi":{"id":"r","name":"R","roiType":"edge-angle","rect":{"x":10,"y":10,"width":100,"height":100},"direction":"any","polarity":"any","enabled":true,"searchAreaMode":"search-roi","linkedToolId":"a"},"edgeSettings":'"$edge_settings"',"direction":"any","polarity":"any","evaluationMode":"measure-only"}'
# 8 x 8 x 3 bytes expected, one missing: the frame check's error and no result.
check '{"code":"invalid_rgb_frame","message":"Expected 192 RGB bytes, received 191.","recoverable":true}' 1 \
  '{"runId":"r","createdAtMs":1,"tools":['"$angle_tool"']}' evaluate_auto_measurements "$scratch/truncated.ppm"
check '{"runId":"r","createdAtMs":1,"frameSize":{"width":8,"height":8},"toolCount":0,"measuredCount":0,"okCount":0,"ngCount":0,"warningCount":0,"errorCount":0,"results":[]}' 0 \
  '{"runId":"r","createdAtMs":1,"tools":['"${angle_tool/\"enabled\":true,\"searchRoi\"/\"enabled\":false,\"searchRoi\"}"'],"calibration":null}' \
  evaluate_auto_measurements "$scratch/gray.ppm"
# Edge angle over a uniform 128 ROI of 100 x 100 at (10, 10) in 120 x 120: not supported; the ROI is rated
# (contrast too low, then the failed measurement), the image poor for contrast, the placement good
# (10 px clear of a 3 px limit, no geometry to cover), nothing to trust.
angle_message='Automatic Edge Angle is preserved for recipe compatibility but is not runnable.'
check '{"runId":"r","createdAtMs":1,"frameSize":{"width":120,"height":120},"toolCount":1,"measuredCount":0,"okCount":0,"ngCount":0,"warningCount":0,"errorCount":1,"results":[{"toolId":"a","toolName":"Angle","toolType":"edge-angle","evaluationMode":"measure-only","status":"not-supported","quality":{"level":"poor","score":0.0,"message":"'"$angle_message"'","pointCount":0,"supportRatio":0.0,"residualPixels":null,"coverage":null},"message":"'"$angle_message"'","values":[],"geometry":{"type":"none"},"diagnostics":{"roiQuality":{"status":"poor","message":"Adjust Search ROI.","reason":"Measurement failed under the current setup.","brightnessMean":128.0,"brightnessMinimum":128.0,"brightnessMaximum":128.0,"brightnessRange":0.0,"contrastScore":0.0,"edgeQuality":"poor","edgePointCount":0},"imageQuality":{"status":"poor","message":"ROI contrast is low. Improve lighting, focus, or background.","brightnessStatus":"good","contrastStatus":"poor","edgeStrengthStatus":"poor","sharpnessStatus":"poor","brightnessMean":128.0,"nearWhiteRatio":0.0,"contrastStandardDeviation":0.0,"edgeStrength":0.0,"sharpness":0.0},"roiGuidance":{"status":"good","message":"ROI looks suitable for this measurement.","sizeStatus":"good","boundaryStatus":"good","coverageStatus":"not-evaluated","shapeStatus":"good","roiWidth":100,"roiHeight":100,"boundaryClearancePixels":10.0,"targetClearancePixels":null},"confidence":{"level":"poor","message":"Review ROI and image quality.","reason":"Measurement confidence is low under the current setup.","calibrationQuality":"unknown","roiQuality":"poor","featureQuality":"poor","resultStatus":"not-supported"},"trustworthiness":{"status":"not-evaluated","message":"Measurement cannot run with the current setup.","mainIssue":"'"$angle_message"'","nextAction":"Check the Search ROI and current image, then run again.","evaluatedIndicatorCount":0},"repeatability":null}}]}' 0 \
  '{"runId":"r","createdAtMs":1,"tools":['"$angle_tool"']}' evaluate_auto_measurements "$scratch/gray120.ppm"
check 'evaluate_auto_measurements takes 1 frame(s), 0 given' 2 '{}' evaluate_auto_measurements

# Samples of a circle tool: LEVEL DIAMETER CONFIDENCE TRUST COUNT.
circle_tool='{"id":"c","name":"Hole","toolType":"circle-diameter","enabled":true,"edgeSettings":'"$edge_settings"',"direction":"any","polarity":"any","evaluationMode":"measure-only"}'
sample() {
  printf '{"toolId":"c","toolName":"Hole","toolType":"circle-diameter","evaluationMode":"measure-only","status":"measured","quality":{"level":"%s","score":0.9,"message":"Circle measured.","pointCount":100,"supportRatio":1.0,"residualPixels":0.5,"coverage":1.0},"message":"Tolerance is not configured.","values":[{"label":"Diameter","pixels":%s,"millimeters":null,"value":%s,"unit":"px","tolerance":{"configured":false,"status":"not-evaluated","mode":null,"lowerLimit":null,"upperLimit":null,"unit":"","message":"Tolerance is not configured."}}],"geometry":{"type":"none"},"diagnostics":{"roiQuality":{"status":"good","message":"Ready to measure.","reason":"Fine.","brightnessMean":null,"brightnessMinimum":null,"brightnessMaximum":null,"brightnessRange":null,"contrastScore":null,"edgeQuality":null,"edgePointCount":0},"imageQuality":{"status":"good","message":"Fine.","brightnessStatus":"good","contrastStatus":"good","edgeStrengthStatus":"good","sharpnessStatus":"good","brightnessMean":null,"nearWhiteRatio":null,"contrastStandardDeviation":null,"edgeStrength":null,"sharpness":null},"roiGuidance":{"status":"good","message":"Fine.","sizeStatus":"good","boundaryStatus":"good","coverageStatus":"good","shapeStatus":"good","roiWidth":null,"roiHeight":null,"boundaryClearancePixels":null,"targetClearancePixels":null},"confidence":{"level":"%s","message":"Ready to measure.","reason":"Measurement setup looks reliable.","calibrationQuality":"unknown","roiQuality":"good","featureQuality":"%s","resultStatus":"measured"},"trustworthiness":{"status":"%s","message":"Hole looks trustworthy under the current setup.","mainIssue":"-","nextAction":"Continue or export results.","evaluatedIndicatorCount":%s},"repeatability":%s}}' \
    "$1" "$2" "$2" "$3" "$1" "$4" "$5" "${6:-null}"
}
# Three runs asked: good 60 and fair 61 count, the poor 70 does not. Mean 60.5, range 1 (good in px), but
# two values for three runs make it a warning.
summary='{"toolId":"c","toolName":"Hole","toolType":"circle-diameter","source":"Live frames","runsRequested":3,"runsCompleted":3,"runs":3,"validRuns":2,"average":60.5,"mean":60.5,"minimum":60.0,"maximum":61.0,"range":1.0,"standardDeviation":0.5,"stdDev":0.5,"unit":"px","quality":"warning","message":"Measurement varies slightly under the current setup.","values":[60.0,61.0],"widthRange":null,"heightRange":null,"widthStandardDeviation":null,"heightStandardDeviation":null,"widthValues":null,"heightValues":null,"timestampMs":5}'
check "$summary" 0 \
  '{"tool":'"$circle_tool"',"sourceText":"Live frames","runsRequested":3,"timestamp":5,"toolResults":['"$(sample good 60.0 good good 5)"','"$(sample fair 61.0 check warning 4)"','"$(sample poor 70.0 poor poor 3)"']}' \
  evaluate_auto_measurement_repeatability
check 'arguments: missing field `timestamp`' 2 \
  '{"tool":'"$circle_tool"',"sourceText":"Live frames","runsRequested":3,"toolResults":[]}' \
  evaluate_auto_measurement_repeatability
# Folding the warning into a good sample: confidence good -> check, trustworthiness good -> warning, one
# more indicator, the summary stored.
folded=$(sample good 60.0 check warning 6 "$summary")
folded=${folded/'"confidence":{"level":"check","message":"Ready to measure.","reason":"Measurement setup looks reliable."'/'"confidence":{"level":"check","message":"Review measurement stability.","reason":"Repeatability varies slightly under the current setup."'}
folded=${folded/'"message":"Hole looks trustworthy under the current setup.","mainIssue":"-","nextAction":"Continue or export results."'/'"message":"Measurement varies slightly under the current setup.","mainIssue":"Repeatability needs attention.","nextAction":"Review the setup or collect another Repeatability Snapshot."'}
check "$folded" 0 '{"latestToolResult":'"$(sample good 60.0 good good 5)"',"summary":'"$summary"'}' \
  apply_repeatability_to_result
# ---- end of the automatic measurement ----
# ---- Edge preview ----
# An 8 x 8 frame, black left of column 4 and white from it. The Search ROI
# (3, 1) 5 x 6 starts one column left of the step, so of its inner columns
# only the first (x = 4) sees it: sobel_x = 4 x 255 = 1020 in its rows 2 .. 5.
# Direction any previews a single line; the four points share one x, so the
# line runs straight down through them, scored by their mean strength.
"$ppm_bin" vertical-step 8 8 "$scratch/step.ppm" || exit 1
head -c 111 "$scratch/step.ppm" > "$scratch/short.ppm"  # header of 11 bytes and 100 of the 192 payload bytes
preview_tool() {
  printf '{"tool":{"id":"t","name":"Edge","toolType":"edge-distance","enabled":true,"searchRoi":{"id":"r","name":"Step","roiType":"%s","rect":[3,1,5,6],"enabled":true,"searchAreaMode":"search-roi","direction":"any","polarity":"any","linkedToolId":"t"},"edgeSettings":{"threshold":0,"smoothingEnabled":false,"edgeBandRatio":0,"minimumEdgePointsPerBand":0,"maximumEdgePoints":0},"direction":"any","polarity":"any","evaluationMode":"measure-only","tolerance":null,"widthTolerance":null,"heightTolerance":null}}' "$1"
}
check '{"toolId":"t","searchRoiId":"r","roiName":"Step","toolType":"edge-distance","direction":"any","polarity":"any","threshold":30,"edgePointCount":4,"edgePoints":[{"x":4.0,"y":2.0,"strength":1020.0},{"x":4.0,"y":3.0,"strength":1020.0},{"x":4.0,"y":4.0,"strength":1020.0},{"x":4.0,"y":5.0,"strength":1020.0}],"candidateLine":{"x1":4.0,"y1":2.0,"x2":4.0,"y2":5.0,"angleDegrees":90.0,"score":1020.0},"usesPairPreview":false,"firstEdge":null,"secondEdge":null,"edgePointCountA":0,"edgePointCountB":0,"edgePointsA":[],"edgePointsB":[],"edgeQuality":"invalid","status":"measured","message":"Candidate points found: 4."}' 0 \
  "$(preview_tool edge-distance)" preview_auto_measurement_edges "$scratch/step.ppm"
check '{"toolId":"t","searchRoiId":"r","roiName":"Step","toolType":"edge-distance","direction":"any","polarity":"any","threshold":30,"edgePointCount":0,"edgePoints":[],"candidateLine":null,"usesPairPreview":false,"firstEdge":null,"secondEdge":null,"edgePointCountA":0,"edgePointCountB":0,"edgePointsA":[],"edgePointsB":[],"edgeQuality":"invalid","status":"not-supported","message":"Edge Preview supports Edge Distance Search ROI tools."}' 0 \
  "$(preview_tool circle)" preview_auto_measurement_edges "$scratch/step.ppm"
# The frame is checked before the tool.
check '{"code":"invalid_rgb_frame","message":"Expected 192 RGB bytes, received 100.","recoverable":true}' 1 \
  "$(preview_tool circle)" preview_auto_measurement_edges "$scratch/short.ppm"
check 'cannot read /nonexistent/step.ppm' 2 "$(preview_tool edge-distance)" preview_auto_measurement_edges \
  /nonexistent/step.ppm
check 'preview_auto_measurement_edges takes 1 frame(s), 0 given' 2 "$(preview_tool edge-distance)" \
  preview_auto_measurement_edges
# ---- end of the edge preview ----

# Usage faults.
check 'unknown operation no_such_operation' 2 '{}' no_such_operation
check 'update_rois_for_frame_size takes 0 frame(s), 1 given' 2 '{}' update_rois_for_frame_size "$scratch/gray.ppm"
check 'arguments: missing field `newFrameSize`' 2 '{"rois":[],"previousFrameSize":null}' update_rois_for_frame_size
check 'arguments: EOF while parsing a value at line 1 column 0' 2 '' update_rois_for_frame_size

# Every registered operation.
want_list=$(cat <<'LIST'
add_workflow_run
apply_repeatability_to_result
auto_measurement_summary
build_recipe_execution_preview
build_workflow_overview
calibrate_measurement
evaluate_auto_measurement_repeatability
evaluate_auto_measurements
evaluate_brightness_roi
evaluate_calibration_quality
evaluate_manual_measurement
evaluate_reference_inspection
evaluate_synthetic_roi
normalize_project_draft
normalize_recipe_draft
preview_auto_measurement_edges
recalculate_batch_statistics
start_batch_session
update_rois_for_frame_size
validate_project_draft
validate_recipe_setup
validate_recipe_structure
workflow_configuration_fingerprint
workflow_run_item
LIST
)
check "$want_list" 0 '' --list

echo "domain_echo: $failures failed"
[ "$failures" -eq 0 ]
