export { CommandGateway } from "./gateway";
export type { AutoMeasurementExportFormat, GatewayTransport, ReportKind } from "./gateway";
export { invokeCommand, openFileDialog, shellApi } from "./invoke";
export type { CommandArgs, FileDialogOptions, InvokeFunction, ShellApi } from "./invoke";
