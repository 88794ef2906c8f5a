export * from "./rft";
export * from "./fuses";
export * from "./controls";
export * from "./consoleEvents";
export * from "./identity";
export * from "./console";
export * from "./latestTask";
export * from "./latestRun";
