import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { decodePreviewPacket } from "../../../src/preview/packet";

const ID = "0123456789abcdef0123456789abcdef";
const bytes = (text: string, jpeg: number[] = [0xff, 0xd8]) => {
  const head = new TextEncoder().encode(text);
  const out = new Uint8Array(head.length + jpeg.length);
  out.set(head);
  out.set(jpeg, head.length);
  return out;
};

describe("decodePreviewPacket", () => {
  const failures: Array<[string, Uint8Array, string]> = [
    ["an empty reply", new Uint8Array(0), "The preview frame packet is truncated."],
    ["exactly 40 bytes", bytes(`ORVXPF01${ID}`, []), "The preview frame packet is truncated."],
    ["a wrong magic", bytes(`ORVXPF02${ID}`), "The preview frame packet has an unsupported format."],
    ["a lower-case magic", bytes(`orvxpf01${ID}`), "The preview frame packet has an unsupported format."],
    ["a non-hex id", bytes(`ORVXPF01${ID.slice(0, 31)}g`), "The preview frame packet has an invalid evidence ID."],
    ["an id with a hyphen", bytes(`ORVXPF01${ID.slice(0, 31)}-`), "The preview frame packet has an invalid evidence ID."],
    [
      "an id with a non-ASCII byte",
      (() => {
        const packet = bytes(`ORVXPF01${ID}`);
        packet[20] = 0xc3;
        return packet;
      })(),
      "The preview frame packet has an invalid evidence ID.",
    ],
  ];
  for (const [name, packet, message] of failures) {
    it(`refuses ${name}`, () => assert.throws(() => decodePreviewPacket(packet), { message }));
  }

  it("reads 41 bytes: the id and a one-byte image", () => {
    const packet = decodePreviewPacket(bytes(`ORVXPF01${ID}`, [7]));
    assert.equal(packet.evidenceId, ID);
    assert.deepEqual([...packet.jpeg], [7]);
  });

  it("lower-cases an upper-case id and reads an ArrayBuffer or a view into a larger buffer", () => {
    const upper = bytes(`ORVXPF01${ID.toUpperCase()}`, [1, 2, 3]);
    assert.equal(decodePreviewPacket(upper.buffer).evidenceId, ID);
    const larger = new Uint8Array(upper.length + 10);
    larger.set(upper, 5);
    const packet = decodePreviewPacket(larger.subarray(5, 5 + upper.length));
    assert.equal(packet.evidenceId, ID);
    assert.deepEqual([...packet.jpeg], [1, 2, 3]);
  });
});
