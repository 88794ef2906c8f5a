export * from "./rft";
export * from "./fuses";
export * from "./controls";
export * from "./events";
export * from "./identity";
export * from "./console";
export * from "./run";
export * from "./latestRun";
