export { decodePreviewPacket } from "./packet";
export type { PreviewFramePacket } from "./packet";
export type { PreviewViewProps } from "./props";
export type * from "./types";
