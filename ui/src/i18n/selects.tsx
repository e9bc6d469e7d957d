import { applyTextSize, isTextSize } from "./locale";
import { useLocale } from "./LocaleProvider";
import { sourceText } from "./source";
import type { UiTextSize } from "./types";

/** The top bar's language select: the locales by their own names. */
export function LanguageSelect({ className }: { className?: string }) {
  const { locale, locales, setLocale, t } = useLocale();
  return (
    <label className={className}>
      <span>{t("Language")}</span>
      <select
        aria-label={t("Language")}
        value={locale}
        onChange={(event) => {
          const chosen = locales.find((entry) => entry.tag === event.currentTarget.value);
          if (chosen) setLocale(chosen.tag);
        }}
      >
        {locales.map((entry) => (
          <option key={entry.tag} value={entry.tag}>
            {entry.nativeName}
          </option>
        ))}
      </select>
    </label>
  );
}

const TEXT_SIZE_OPTIONS: ReadonlyArray<{ value: UiTextSize; label: string }> = [
  { value: "small", label: sourceText("Small") },
  { value: "standard", label: sourceText("Standard") },
  { value: "large", label: sourceText("Large") },
];

/** The top bar's text size select; a change is applied to the page root and stored. */
export function TextSizeSelect({
  value,
  onChange,
  className,
}: {
  value: UiTextSize;
  onChange: (size: UiTextSize) => void;
  className?: string;
}) {
  const { t } = useLocale();
  return (
    <label className={className}>
      <span>{t("Text size")}</span>
      <select
        aria-label={t("Text size")}
        value={value}
        onChange={(event) => {
          const size = event.currentTarget.value;
          if (!isTextSize(size)) return;
          applyTextSize(size);
          onChange(size);
        }}
      >
        {TEXT_SIZE_OPTIONS.map((option) => (
          <option key={option.value} value={option.value}>
            {t(option.label)}
          </option>
        ))}
      </select>
    </label>
  );
}
