import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  applyTextSize,
  formatShortDateTime,
  initialLocale,
  LOCALE_STORAGE_KEY,
  makeMessage,
  matchLocale,
  readTextSize,
  renderMessage,
  TEXT_SIZE_STORAGE_KEY,
  translate,
} from "../../../src/i18n/locale";
import { catalogue } from "../../../src/i18n/catalogue";
import type { StorageLike } from "../../../src/i18n/storage";
import type { Translate } from "../../../src/i18n/types";

function memoryStorage(entries: Record<string, string> = {}): StorageLike & { data: Map<string, string> } {
  const data = new Map(Object.entries(entries));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
}

const brokenStorage: StorageLike = {
  getItem: () => {
    throw new Error("denied");
  },
  setItem: () => {
    throw new Error("denied");
  },
  removeItem: () => {
    throw new Error("denied");
  },
};

describe("matchLocale", () => {
  const cases: Array<[string[], string]> = [
    [["zh-TW", "zh-CN"], "zh-CN"],
    [["zh-Hant"], "en"],
    [["zh_Hans_CN"], "zh-CN"],
    [["en-GB"], "en"],
    [["fr"], "en"],
    [["zh-HK", "zh-MO", "zh-Hant-CN", "fr", "zh"], "zh-CN"],
    [["ZH-cn"], "zh-CN"],
    [["zh-SG"], "zh-CN"],
    [["de", "en-US", "zh-CN"], "en"],
    [[], "en"],
  ];
  for (const [tags, expected] of cases) {
    it(`${JSON.stringify(tags)} gives ${expected}`, () => assert.equal(matchLocale(tags), expected));
  }
});

describe("initial locale", () => {
  it("uses the stored tag through matchLocale, ahead of the browser", () => {
    assert.equal(initialLocale(memoryStorage({ [LOCALE_STORAGE_KEY]: "zh-CN" }), ["en-US"]), "zh-CN");
    assert.equal(initialLocale(memoryStorage({ [LOCALE_STORAGE_KEY]: "zh-TW" }), ["zh-CN"]), "en");
    assert.equal(initialLocale(memoryStorage({ [LOCALE_STORAGE_KEY]: "en" }), ["zh-CN"]), "en");
  });
  it("follows the browser without a stored tag or with a storage that throws", () => {
    assert.equal(initialLocale(memoryStorage(), ["zh-TW", "zh-CN"]), "zh-CN");
    assert.equal(initialLocale(brokenStorage, ["zh-CN"]), "zh-CN");
    assert.equal(initialLocale(null, ["fr"]), "en");
  });
});

describe("translate", () => {
  const key = "Unable to read the preview frame.";
  it("takes whole-text entries only, and shows the source without one", () => {
    assert.equal(translate("zh-CN", key), catalogue[key]);
    assert.notEqual(catalogue[key], key);
    assert.equal(translate("en", key), key);
    assert.equal(translate("zh-CN", "Unable to read the preview"), "Unable to read the preview");
    assert.equal(translate("zh-CN", "No such text anywhere."), "No such text anywhere.");
    assert.equal(translate("zh-TW", key), key, "a tag that is not offered reads as English");
  });
  const placeholderCases: Array<[string, Record<string, unknown> | undefined, string]> = [
    ["{a} and {b}", { a: 0 }, "0 and {b}"],
    ["{a} and {b}", undefined, "{a} and {b}"],
    ["{a}{a}", { a: "x" }, "xx"],
    ["{not valid}", { "not valid": 1 }, "{not valid}"],
    ["{n_1}", { n_1: false }, "false"],
    ["{toString}", {}, "{toString}"],
  ];
  for (const [source, values, expected] of placeholderCases) {
    it(`fills ${source} with ${JSON.stringify(values)}`, () => assert.equal(translate("en", source, values), expected));
  }
  it("fills placeholders in the Chinese text", () => {
    assert.equal(
      translate("zh-CN", "{capture} capture · {render} render · {target} target FPS", { capture: "12.0", render: "—", target: 12 }),
      "采集 12.0 · 渲染 — · 目标 12 FPS",
    );
  });
});

describe("makeMessage and renderMessage", () => {
  const seen: Array<[string, Record<string, unknown> | undefined]> = [];
  const t: Translate = (source, values) => {
    seen.push([source, values]);
    return translate("zh-CN", source, values);
  };
  it("leaves values out when none are given", () => {
    assert.deepEqual(makeMessage("LIVE"), { source: "LIVE" });
    assert.deepEqual(makeMessage("{a}", { a: 1 }), { source: "{a}", values: { a: 1 } });
  });
  it("renders a plain text through t", () => {
    assert.equal(renderMessage(t, "PAUSED"), "已暂停");
  });
  it("renders nested messages first and passes plain values unchanged", () => {
    seen.length = 0;
    const message = makeMessage("Calibration quality is {quality}: {reason}", {
      quality: makeMessage("POOR"),
      reason: "Short line.",
    });
    assert.equal(renderMessage(t, message), "标定质量为较差：Short line.");
    assert.deepEqual(seen, [
      ["POOR", undefined],
      ["Calibration quality is {quality}: {reason}", { quality: "较差", reason: "Short line." }],
    ]);
  });
});

describe("text size", () => {
  const readCases: Array<[StorageLike | null, string]> = [
    [memoryStorage({ [TEXT_SIZE_STORAGE_KEY]: "large" }), "large"],
    [memoryStorage({ [TEXT_SIZE_STORAGE_KEY]: "small" }), "small"],
    [memoryStorage({ [TEXT_SIZE_STORAGE_KEY]: "huge" }), "standard"],
    [memoryStorage({ [TEXT_SIZE_STORAGE_KEY]: "LARGE" }), "standard"],
    [memoryStorage(), "standard"],
    [brokenStorage, "standard"],
    [null, "standard"],
  ];
  readCases.forEach(([storage, expected], index) => {
    it(`reads case ${index} as ${expected}`, () => assert.equal(readTextSize(storage), expected));
  });
  it("applies the size to the root and stores it, ignoring a storage failure", () => {
    const attributes = new Map<string, string>();
    const root = { setAttribute: (name: string, value: string) => void attributes.set(name, value) };
    const storage = memoryStorage();
    applyTextSize("large", storage, root);
    assert.equal(attributes.get("data-ui-text-size"), "large");
    assert.equal(storage.data.get(TEXT_SIZE_STORAGE_KEY), "large");
    applyTextSize("small", brokenStorage, root);
    assert.equal(attributes.get("data-ui-text-size"), "small");
  });
});

describe("formatShortDateTime", () => {
  // Noon UTC on 5 January stays on that day in every time zone but the farthest ones.
  const noon = Date.UTC(2026, 0, 5, 12, 7);
  it("writes a short month name and a two-digit day in English", () => {
    const text = formatShortDateTime(noon, "en");
    assert.match(text, /Jan/);
    assert.match(text, /\b0[4-6]\b/);
    assert.match(text, /\d{2}:07/);
  });
  it("writes the Chinese month and day in zh-CN", () => {
    const text = formatShortDateTime(noon, "zh-CN");
    assert.match(text, /1月0[4-6]日/);
    assert.match(text, /\d{2}:07/);
  });
});
