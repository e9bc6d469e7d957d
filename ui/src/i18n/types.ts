export type LocaleTag = "en" | "zh-CN";

export interface LocaleInfo {
  tag: LocaleTag;
  language: string;
  nativeName: string;
}

export type MessageValue = string | number | boolean | null | undefined | TranslatableMessage;

export interface TranslatableMessage {
  source: string;
  values?: Record<string, MessageValue>;
}

/** A message kept in state: English source text, or source text with values. */
export type UiMessage = string | TranslatableMessage;

export type UiTextSize = "small" | "standard" | "large";

export type Translate = (source: string, values?: Record<string, unknown>) => string;
