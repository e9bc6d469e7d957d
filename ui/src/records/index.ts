export type * from "./types";
export * from "./writers";
