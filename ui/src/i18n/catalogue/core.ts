// Simplified Chinese texts of the core's English messages listed in coreTexts.ts.
export const coreTextTranslations: Record<string, string> = {
  "Wait for the camera control outcome and a strictly newer frame before using camera evidence.":
    "请等待相机控制结果和更新的帧，然后再使用相机证据。",
  "The camera must be running before requesting a preview frame.": "请求预览帧之前，相机必须处于运行状态。",
  "The camera stream stopped unexpectedly.": "相机数据流意外停止。",
  "The camera source or its controls changed while this operation was running. Run it again on the current frame source.":
    "此操作运行期间，相机源或其控制参数已更改。请在当前帧源上重新运行。",
};
