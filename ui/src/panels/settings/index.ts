export { runEnvironmentSweep, logLineClass } from "./sweep";
export { shownPath } from "../../state/platform";
