export const frameTexts: Record<string, string> = {};
