// The logic behind the profile page's settings sections: the environment sweep, the port blocklist
// and the SIEM test event. Plain modules: the panels render them.
export { runEnvironmentSweep, logLineClass } from "./sweep";
export { shownPath } from "../state/platform";
