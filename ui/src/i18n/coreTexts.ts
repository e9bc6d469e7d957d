/**
 * English texts the core sends that the UI shows through translation. Each
 * entry names the command or core module that sends it; the catalogue holds a
 * Simplified Chinese text for every one.
 */
export interface CoreText {
  text: string;
  sentBy: string;
}

export const coreTexts: readonly CoreText[] = [
  {
    text: "Wait for the camera control outcome and a strictly newer frame before using camera evidence.",
    sentBy: "get_preview_frame (camera frame evidence, camera_control_pending)",
  },
  {
    text: "The camera must be running before requesting a preview frame.",
    sentBy: "get_preview_frame (camera frame evidence, camera_not_running)",
  },
  {
    text: "The camera stream stopped unexpectedly.",
    sentBy: "get_preview_frame (camera frame evidence, camera_stream_failed)",
  },
  {
    text: "The camera source or its controls changed while this operation was running. Run it again on the current frame source.",
    sentBy: "every command that takes frame evidence (frame_source_changed)",
  },
];
