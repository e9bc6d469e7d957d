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

# Usage faults.
check 'unknown operation no_such_operation' 2 '{}' no_such_operation
check 'update_rois_for_frame_size takes 0 frame(s), 1 given' 2 '{}' update_rois_for_frame_size "$scratch/gray.ppm"
check 'arguments: missing field `newFrameSize`' 2 '{"rois":[],"previousFrameSize":null}' update_rois_for_frame_size
check 'arguments: EOF while parsing a value at line 1 column 0' 2 '' update_rois_for_frame_size

# Every registered operation.
want_list=$(cat <<'LIST'
update_rois_for_frame_size
LIST
)
check "$want_list" 0 '' --list

echo "domain_echo: $failures failed"
[ "$failures" -eq 0 ]
