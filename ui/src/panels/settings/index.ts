export { runEnvironmentSweep, shownPath, logLineClass } from "./sweep";
