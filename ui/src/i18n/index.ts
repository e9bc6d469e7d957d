export { LocaleProvider, useLocale } from "./LocaleProvider";
export type { LocaleContextValue, LocaleProviderProps } from "./LocaleProvider";
export { LanguageSelect, TextSizeSelect } from "./selects";
export {
  LOCALES,
  LOCALE_STORAGE_KEY,
  TEXT_SIZE_STORAGE_KEY,
  applyTextSize,
  formatShortDateTime,
  isTextSize,
  makeMessage,
  matchLocale,
  readTextSize,
  renderMessage,
  translate,
} from "./locale";
export {
  UNEXPECTED_ERROR,
  describeError,
  errorCode,
  isAlreadyReconciled,
  isBatchBindingFault,
  isOutcomeAmbiguous,
  localizeValidationIssue,
} from "./errors";
export type { ValidationIssueLike } from "./errors";
export { sourceText } from "./source";
export { catalogue } from "./catalogue";
export type { StorageLike } from "./storage";
export type { LocaleInfo, LocaleTag, MessageValue, TranslatableMessage, Translate, UiMessage, UiTextSize } from "./types";
