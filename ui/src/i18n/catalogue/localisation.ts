// Texts of the language and text-size controls, the error wording and the
// Recipe validation templates.
export const localisationTexts: Record<string, string> = {
  Language: "语言",
  "Text size": "文字大小",
  Small: "小",
  Standard: "标准",
  Large: "大",

  "An unexpected application error occurred.": "发生了意外的应用程序错误。",

  "Project file was not found. Reload the library or choose the file again.":
    "未找到项目文件。请重新加载项目库或重新选择该文件。",
  "Recipe file was not found. Reload the library or choose the file again.":
    "未找到配方文件。请重新加载配方库或重新选择该文件。",
  "Project file is damaged or invalid. Choose another saved file or contact support.":
    "项目文件已损坏或无效。请选择其他已保存的文件或联系技术支持。",
  "Recipe file is damaged or invalid. Choose another saved file or contact support.":
    "配方文件已损坏或无效。请选择其他已保存的文件或联系技术支持。",
  "Project was made with a newer version. Update ORVANEL Studio before opening it.":
    "该项目由更高版本创建。请先更新 ORVANEL Studio 再打开。",
  "Recipe was made with a newer version. Update ORVANEL Studio before opening it.":
    "该配方由更高版本创建。请先更新 ORVANEL Studio 再打开。",
  "Project files could not be read. Check file access and disk availability, then retry.":
    "无法读取项目文件。请检查文件访问权限和磁盘可用性，然后重试。",
  "Recipe files could not be read. Check file access and disk availability, then retry.":
    "无法读取配方文件。请检查文件访问权限和磁盘可用性，然后重试。",
  "Project library contains an unreadable file. Other saved files were not changed; contact support for recovery.":
    "项目库中有无法读取的文件。其他已保存的文件未被更改；请联系技术支持进行恢复。",
  "Recipe library contains an unreadable file. Other saved files were not changed; contact support for recovery.":
    "配方库中有无法读取的文件。其他已保存的文件未被更改；请联系技术支持进行恢复。",
  "Project was changed elsewhere. Reload it before saving again.": "项目已在别处被更改。请重新加载后再保存。",
  "Recipe was changed elsewhere. Reload it before saving again.": "配方已在别处被更改。请重新加载后再保存。",
  "Project image files could not be prepared safely. Reload the library and contact support if the saved setup is missing.":
    "无法安全地准备项目图像文件。请重新加载项目库；如已保存的设置丢失，请联系技术支持。",
  "Recipe image files could not be prepared safely. Reload the library and contact support if the saved setup is missing.":
    "无法安全地准备配方图像文件。请重新加载配方库；如已保存的设置丢失，请联系技术支持。",
  "Project could not be saved safely. Check file access and disk space, then reload the library before retrying.":
    "无法安全地保存项目。请检查文件访问权限和磁盘空间，然后重新加载项目库再重试。",
  "Recipe could not be saved safely. Check file access and disk space, then reload the library before retrying.":
    "无法安全地保存配方。请检查文件访问权限和磁盘空间，然后重新加载配方库再重试。",

  "Current frame {currentWidth} × {currentHeight} differs from recipe capture {recipeWidth} × {recipeHeight}.":
    "当前帧 {currentWidth} × {currentHeight} 与配方采集尺寸 {recipeWidth} × {recipeHeight} 不一致。",
  "Calibration quality is {quality}: {reason}": "标定质量为{quality}：{reason}",
  "Auto Measurement tool '{tool}' calibration quality is {quality}: {reason}":
    "自动测量工具“{tool}”的标定质量为{quality}：{reason}",
  "Auto Measurement tool '{tool}' uses Automatic Angle, which is not supported.":
    "自动测量工具“{tool}”使用了自动角度，该功能不受支持。",
  "Auto Measurement tool '{tool}' has no enabled Search ROI.": "自动测量工具“{tool}”没有已启用的搜索 ROI。",
  "Auto Measurement tool '{tool}' requests Full Frame search, which is not supported.":
    "自动测量工具“{tool}”请求全帧搜索，该功能不受支持。",
  "Auto Measurement tool '{tool}' requires Horizontal or Vertical direction.":
    "自动测量工具“{tool}”需要水平或垂直方向。",
  "Auto Measurement tool '{tool}' Search ROI type does not match the tool.":
    "自动测量工具“{tool}”的搜索 ROI 类型与该工具不匹配。",
  "Auto Measurement tool '{tool}' is set to Tolerance Check without enabled limits.":
    "自动测量工具“{tool}”设为公差检查，但未启用任何限值。",
  "Tool '{tool}' can measure pixels, but millimeter tolerance will be Not evaluated without calibration.":
    "工具“{tool}”可以按像素测量，但未标定时毫米公差将为“未评估”。",

  GOOD: "良好",
  CHECK: "需复核",
  POOR: "较差",
  UNKNOWN: "未知",
};
