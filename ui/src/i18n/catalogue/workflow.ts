// Failure texts of the pending workflow operations store.
export const workflowTexts: Record<string, string> = {
  "Workflow retry storage cannot be coordinated across browser windows. No physical run was started.":
    "无法在多个浏览器窗口之间协调工作流重试存储。未启动任何实际运行。",
  "Workflow retry storage is unavailable. No physical run was started.": "工作流重试存储不可用。未启动任何实际运行。",
  "Workflow retry state is invalid and requires reconciliation. No physical run was started.":
    "工作流重试状态无效，需要核对。未启动任何实际运行。",
  "Legacy Workflow retry state is invalid and requires reconciliation. No physical run was started.":
    "旧版工作流重试状态无效，需要核对。未启动任何实际运行。",
  "Workflow could not persist its retry identifier. No physical run was started.":
    "工作流无法持久保存其重试标识符。未启动任何实际运行。",
  "Workflow could not create a durable operation identifier. No physical run was started.":
    "工作流无法创建持久的操作标识符。未启动任何实际运行。",
  "Workflow could not verify its retry identifier. No physical run was started.":
    "工作流无法验证其重试标识符。未启动任何实际运行。",
  "Workflow could not verify removal of its committed retry identifier.": "工作流无法验证已提交的重试标识符是否已移除。",
  "Secure random identifiers are unavailable.": "安全随机标识符不可用。",
};
