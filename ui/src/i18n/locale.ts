import { catalogue } from "./catalogue";
import { pageStorage, readStored, writeStored, type StorageLike } from "./storage";
import type { LocaleInfo, LocaleTag, MessageValue, TranslatableMessage, Translate, UiMessage, UiTextSize } from "./types";

export const LOCALE_STORAGE_KEY = "orvanel.studio.locale";
export const TEXT_SIZE_STORAGE_KEY = "orvanel.studio.ui-text-size";

export const LOCALES: readonly LocaleInfo[] = [
  { tag: "en", language: "en", nativeName: "English" },
  { tag: "zh-CN", language: "zh", nativeName: "简体中文" },
];

const MESSAGES: Record<LocaleTag, Readonly<Record<string, string>> | null> = {
  en: null,
  "zh-CN": catalogue,
};

/** Picks the offered locale for a list of language tags, in order of preference. */
export function matchLocale(tags: readonly string[]): LocaleTag {
  for (const raw of tags) {
    const tag = raw.replace(/_/g, "-").toLowerCase();
    const exact = LOCALES.find((locale) => locale.tag.toLowerCase() === tag);
    if (exact) return exact.tag;
    const primary = tag.split("-")[0] ?? "";
    if (
      primary === "zh" &&
      (tag.includes("hant") || tag.startsWith("zh-tw") || tag.startsWith("zh-hk") || tag.startsWith("zh-mo"))
    ) {
      continue;
    }
    const byLanguage = LOCALES.find((locale) => locale.language === primary);
    if (byLanguage) return byLanguage.tag;
  }
  return "en";
}

/** The locale to start with: the stored tag when there is one, else the browser's languages. */
export function initialLocale(storage: StorageLike | null, browserLanguages: readonly string[]): LocaleTag {
  const stored = readStored(storage, LOCALE_STORAGE_KEY);
  if (stored !== null) return matchLocale([stored]);
  return matchLocale(browserLanguages);
}

export function storeLocale(storage: StorageLike | null, tag: LocaleTag): void {
  writeStored(storage, LOCALE_STORAGE_KEY, tag);
}

/** The browser's preferred languages, or its single language without that list. */
export function browserLanguages(): string[] {
  if (typeof navigator === "undefined") return [];
  if (Array.isArray(navigator.languages) && navigator.languages.length > 0) return [...navigator.languages];
  return navigator.language ? [navigator.language] : [];
}

function isOffered(tag: string): tag is LocaleTag {
  return LOCALES.some((locale) => locale.tag === tag);
}

/** Fills `{name}` placeholders; a name without a value stays visible. */
export function fillPlaceholders(text: string, values?: Record<string, unknown>): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** Translates a whole English source text and fills its placeholders. */
export function translate(locale: string, source: string, values?: Record<string, unknown>): string {
  const tag: LocaleTag = isOffered(locale) ? locale : LOCALES[0]!.tag;
  const messages = MESSAGES[tag];
  const text =
    messages && Object.prototype.hasOwnProperty.call(messages, source) ? (messages[source] as string) : source;
  return fillPlaceholders(text, values);
}

export function makeMessage(source: string, values?: Record<string, MessageValue>): TranslatableMessage {
  return values === undefined ? { source } : { source, values };
}

function isMessage(value: unknown): value is TranslatableMessage {
  return typeof value === "object" && value !== null && typeof (value as { source?: unknown }).source === "string";
}

/** Renders a stored message in the current language, nested messages first. */
export function renderMessage(t: Translate, message: UiMessage): string {
  if (typeof message === "string") return t(message);
  if (!message.values) return t(message.source);
  const rendered: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(message.values)) {
    rendered[name] = isMessage(value) ? renderMessage(t, value) : value;
  }
  return t(message.source, rendered);
}

/** Formats a time for lists: short month name, two-digit day, hour and minute. */
export function formatShortDateTime(milliseconds: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, {
    month: "short",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  }).format(new Date(milliseconds));
}

const TEXT_SIZES: readonly UiTextSize[] = ["small", "standard", "large"];

export function isTextSize(value: unknown): value is UiTextSize {
  return typeof value === "string" && (TEXT_SIZES as readonly string[]).includes(value);
}

/** The stored text size when it is one of the three, else "standard". */
export function readTextSize(storage: StorageLike | null = pageStorage()): UiTextSize {
  const stored = readStored(storage, TEXT_SIZE_STORAGE_KEY);
  return isTextSize(stored) ? stored : "standard";
}

/** Sets the page root's `data-ui-text-size` and stores the size. */
export function applyTextSize(
  size: UiTextSize,
  storage: StorageLike | null = pageStorage(),
  root: { setAttribute(name: string, value: string): void } | null = defaultRoot(),
): void {
  root?.setAttribute("data-ui-text-size", size);
  writeStored(storage, TEXT_SIZE_STORAGE_KEY, size);
}

function defaultRoot(): { setAttribute(name: string, value: string): void } | null {
  return typeof document === "undefined" ? null : document.documentElement;
}
