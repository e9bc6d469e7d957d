#!/usr/bin/env bash
# Checks record_echo from outside: TYPE FORM INPUT -> exact output and exit code.
set -u
echo_bin=$1
failures=0
check() {
  local type=$1 form=$2 input=$3 want=$4 want_rc=$5
  local got rc
  got=$(printf '%s' "$input" | "$echo_bin" "$type" "$form")
  rc=$?
  if [ "$got" != "$want" ] || [ "$rc" -ne "$want_rc" ]; then
    printf 'FAIL %s %s %s\n  got  (%s) %s\n  want (%s) %s\n' "$type" "$form" "$input" "$rc" "$got" "$want_rc" "$want"
    failures=$((failures + 1))
  fi
}
check Size tree '[1280, 720]' '{"width":1280,"height":720}' 0
check Size stream '{"height":720,"width":1280}' '{"width":1280,"height":720}' 0
check Size tree '[1280, 720, 1]' 'invalid length 3, expected fewer elements in array' 1
check Size stream '[1280, 720, 1]' 'trailing characters at line 1 column 12' 1
check Roi stream '{"x":1,"y":2,"width":3}' 'missing field `height` at line 1 column 23' 1
check Roi pretty '[1,2,3,4]' $'{\n  "x": 1,\n  "y": 2,\n  "width": 3,\n  "height": 4\n}' 0
check BrightnessInspectionSettings tree '[0,255,5]' '{"minimumBrightness":0,"maximumBrightness":255,"maximumAffectedPercent":5.0}' 0
check BrightnessInspectionSettings stream '[0,256,5]' 'invalid value: integer `256`, expected u8 at line 1 column 6' 1
check AppError tree '{"code":"c","message":"m","recoverable":true}' '{"code":"c","message":"m","recoverable":true}' 0
check NoSuchType tree '{}' '' 2
# Batch files: the ledger (unknown keys ignored, every key required, no
# trailing text) and the summary export, keys in their written order.
batch_session='{"schemaVersion":2,"batchId":"b","recipeName":"R","recipeMode":"draft","startedAtMs":1,"finishedAtMs":null,"status":"active","outputFolder":"/r/b","exports":[],"totalCount":0,"passCount":0,"failCount":0,"warningCount":0,"errorCount":0,"passRate":0.0,"autoMeasurementSummary":{"runCount":0,"measuredCount":0,"okCount":0,"ngCount":0,"warningCount":0,"errorCount":0,"okRate":null,"ngRate":null,"averageValue":null,"minimumValue":null,"maximumValue":null,"unit":"","goodQualityCount":0,"fairQualityCount":0,"poorQualityCount":0,"invalidQualityCount":0},"runItems":[]}'
batch_session_out='{"schemaVersion":2,"batchId":"b","recipeId":"","recipeRevision":0,"recipeName":"R","recipeMode":"draft","configurationFingerprint":"","startedAtMs":1,"finishedAtMs":null,"status":"active","outputFolder":"/r/b","exports":[],"totalCount":0,"passCount":0,"failCount":0,"warningCount":0,"errorCount":0,"passRate":0.0,"autoMeasurementSummary":{"runCount":0,"measuredCount":0,"okCount":0,"ngCount":0,"warningCount":0,"errorCount":0,"okRate":null,"ngRate":null,"averageValue":null,"minimumValue":null,"maximumValue":null,"unit":"","goodQualityCount":0,"fairQualityCount":0,"poorQualityCount":0,"invalidQualityCount":0},"runItems":[]}'
check BatchLedger stream "{\"runs\":[],\"extra\":1,\"session\":$batch_session,\"schemaVersion\":1}" "{\"schemaVersion\":1,\"session\":$batch_session_out,\"runs\":[]}" 0
check BatchLedger stream "{\"schemaVersion\":1,\"session\":$batch_session}" 'missing field `runs` at line 1 column 593' 1
check BatchLedger stream "{\"schemaVersion\":1,\"session\":$batch_session,\"runs\":[]} x" 'trailing characters at line 1 column 605' 1
batch_summary='{"schemaVersion":2,"batchId":"b","recipeName":"R","recipeMode":"draft","startedAtMs":1,"finishedAtMs":null,"status":"active","outputFolder":"/r/b","totalCount":0,"passCount":0,"failCount":0,"warningCount":0,"errorCount":0,"passRate":0.0,"autoMeasurement":{"runCount":0,"measuredCount":0,"okCount":0,"ngCount":0,"warningCount":0,"errorCount":0,"okRate":null,"ngRate":null,"averageValue":null,"minimumValue":null,"maximumValue":null,"unit":"","goodQualityCount":0,"fairQualityCount":0,"poorQualityCount":0,"invalidQualityCount":0}}'
check BatchSummaryExport stream "$batch_summary" "$batch_summary" 0

# Workflow operation intents: the three time/Batch keys may be missing (read
# as null), every other key is required, a repeated key or an unfamiliar
# phase is refused.
fingerprint=$(printf 'a%.0s' {1..64})
intent_in="{\"schemaVersion\":1,\"operationId\":\"x\",\"recipeId\":\"r\",\"recipeRevision\":2,\"configurationFingerprint\":\"$fingerprint\",\"startedAtMs\":5,\"outputFolder\":\"/w/5_x\",\"phase\":\"commit-pending\",\"extra\":{}}"
intent_out="{\"schemaVersion\":1,\"operationId\":\"x\",\"recipeId\":\"r\",\"recipeRevision\":2,\"configurationFingerprint\":\"$fingerprint\",\"activeBatchId\":null,\"startedAtMs\":5,\"outputFolder\":\"/w/5_x\",\"phase\":\"commit-pending\",\"committedAtMs\":null,\"reconciledAtMs\":null}"
check WorkflowOperationIntent stream "$intent_in" "$intent_out" 0
check WorkflowOperationIntent stream '{"schemaVersion":1,"operationId":"x","recipeId":"r","recipeRevision":2,"configurationFingerprint":"f","startedAtMs":5,"phase":"reserved"}' 'missing field `outputFolder` at line 1 column 137' 1
check WorkflowOperationIntent stream '{"schemaVersion":1,"operationId":"x","operationId":"y"}' 'duplicate field `operationId` at line 1 column 51' 1
check WorkflowOperationPhase stream '"committed-awaiting-caller-ack"' '"committed-awaiting-caller-ack"' 0
check WorkflowOperationPhase stream '"committed"' 'unknown variant `committed`, expected one of `reserved`, `started`, `commit-pending`, `committed-awaiting-caller-ack`, `reconciled` at line 1 column 11' 1
# The workflow commit journal: every key but `activeBatchId` is required, a
# repeated key is refused.
check WorkflowCommitJournal stream '{"schemaVersion":1}' 'missing field `result` at line 1 column 19' 1
check WorkflowCommitJournal stream '{"schemaVersion":1,"schemaVersion":1}' 'duplicate field `schemaVersion` at line 1 column 35' 1

echo "record_echo: $failures failed"
[ "$failures" -eq 0 ]
