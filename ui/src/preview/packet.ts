import { sourceText } from "../i18n/source";

export interface PreviewFramePacket {
  /** 32 lower-case hexadecimal digits. */
  evidenceId: string;
  jpeg: Uint8Array;
}

export const PACKET_TRUNCATED = sourceText("The preview frame packet is truncated.");
export const PACKET_UNSUPPORTED = sourceText("The preview frame packet has an unsupported format.");
export const PACKET_INVALID_ID = sourceText("The preview frame packet has an invalid evidence ID.");

const MAGIC = "ORVXPF01";
const HEADER_LENGTH = 40;

/** Splits a preview reply into its evidence id and JPEG bytes. */
export function decodePreviewPacket(bytes: ArrayBuffer | ArrayBufferView): PreviewFramePacket {
  const view =
    bytes instanceof ArrayBuffer
      ? new Uint8Array(bytes)
      : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.length <= HEADER_LENGTH) throw new Error(PACKET_TRUNCATED);
  for (let i = 0; i < MAGIC.length; i += 1) {
    if (view[i] !== MAGIC.charCodeAt(i)) throw new Error(PACKET_UNSUPPORTED);
  }
  const evidenceId = new TextDecoder("utf-8").decode(view.subarray(8, HEADER_LENGTH)).toLowerCase();
  if (!/^[0-9a-f]{32}$/.test(evidenceId)) throw new Error(PACKET_INVALID_ID);
  return { evidenceId, jpeg: view.slice(HEADER_LENGTH) };
}
