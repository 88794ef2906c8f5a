import { CHANNEL_KEYS, DEFAULT_LOCAL_PORTS, isLocalChannel, type ChannelKey } from "./channels";
import { UNCHOSEN } from "./selection";
import type { ChannelMap, ChannelState, ConsoleState } from "./types";

export const DEFAULT_HOSTED_CAP_USD = 10;
export const DEFAULT_STOP_LOSS_CAP_USD = 50;
export const DEFAULT_RFT_LEVEL = 3;

export function defaultChannelState(key: ChannelKey): ChannelState {
  const local = isLocalChannel(key);
  const state: ChannelState = {
    active: !local,
    paused: false,
    muted: false,
    soloed: false,
    agentCap: local ? 0 : DEFAULT_HOSTED_CAP_USD,
    tokens: 0,
    budgetOffset: 0,
    injectionsBlocked: 0,
    portsBlocked: 0,
    isLocal: local,
    stopLossBlown: false,
    globalBlown: false,
    awaiting: false,
    history: [],
  };
  if (isLocalChannel(key)) {
    state.localPort = DEFAULT_LOCAL_PORTS[key];
    state.localModels = [];
  }
  return state;
}

export function defaultChannels(): ChannelMap {
  return Object.fromEntries(CHANNEL_KEYS.map((key) => [key, defaultChannelState(key)])) as ChannelMap;
}

export function initialConsoleState(consoleSessionId: string, gridConnected: boolean, streamAnswers = true): ConsoleState {
  return {
    channels: defaultChannels(),
    stopLossCap: DEFAULT_STOP_LOSS_CAP_USD,
    anyBlown: false,
    rftLevel: DEFAULT_RFT_LEVEL,
    validatingChannels: [],
    consoleSessionId,
    gridConnected,
    streamAnswers,
    selection: UNCHOSEN,
    keyedChannels: [],
  };
}
