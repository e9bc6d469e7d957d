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
calibrate_measurement
evaluate_calibration_quality
evaluate_manual_measurement
normalize_project_draft
normalize_recipe_draft
preview_auto_measurement_edges
update_rois_for_frame_size
validate_project_draft
validate_recipe_structure
workflow_configuration_fingerprint
LIST
)
check "$want_list" 0 '' --list

echo "domain_echo: $failures failed"
[ "$failures" -eq 0 ]
