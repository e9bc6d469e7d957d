import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { browserLanguages, initialLocale, LOCALES, storeLocale, translate } from "./locale";
import { pageStorage, type StorageLike } from "./storage";
import type { LocaleInfo, LocaleTag, Translate } from "./types";

export interface LocaleContextValue {
  locale: LocaleTag;
  locales: readonly LocaleInfo[];
  setLocale: (tag: LocaleTag) => void;
  t: Translate;
}

const english: LocaleContextValue = {
  locale: "en",
  locales: LOCALES,
  setLocale: () => {},
  t: (source, values) => translate("en", source, values),
};

const LocaleContext = createContext<LocaleContextValue>(english);

export interface LocaleProviderProps {
  children?: ReactNode;
  /** Defaults to the page's local storage. */
  storage?: StorageLike | null;
  /** Defaults to the browser's preferred languages. */
  languages?: readonly string[];
}

/** Chooses the starting locale, offers it to the tree and keeps the page root's `lang` equal to it. */
export function LocaleProvider({ children, storage, languages }: LocaleProviderProps) {
  const store = storage === undefined ? pageStorage() : storage;
  const [locale, setLocaleState] = useState<LocaleTag>(() => initialLocale(store, languages ?? browserLanguages()));

  useLayoutEffect(() => {
    if (typeof document !== "undefined") document.documentElement.lang = locale;
  }, [locale]);

  const setLocale = useCallback(
    (tag: LocaleTag) => {
      if (!LOCALES.some((entry) => entry.tag === tag)) return;
      setLocaleState(tag);
      storeLocale(store, tag);
    },
    [store],
  );
  const t = useCallback<Translate>((source, values) => translate(locale, source, values), [locale]);
  const value = useMemo(() => ({ locale, locales: LOCALES, setLocale, t }), [locale, setLocale, t]);
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}

/** The current locale; English outside a provider. */
export function useLocale(): LocaleContextValue {
  return useContext(LocaleContext);
}
