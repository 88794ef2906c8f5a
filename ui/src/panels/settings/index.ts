export { BlocklistSettings, EnvironmentDetection, SiemSettings } from "./SettingsSections";
export { runEnvironmentSweep, shownPath, logLineClass } from "./sweep";
