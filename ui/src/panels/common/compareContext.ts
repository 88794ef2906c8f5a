// Opens the compare view from anywhere inside the frame: the deck's Compare, a strip's Expand, and
// any page that shows a saved run.
import { createContext, useContext } from "react";
import type { Run } from "../../state/runAnswers";

export interface CompareRequest {
  // A saved run; without one the view follows the latest task as its answers land.
  run?: Run;
  // The channel whose column is brought into view.
  focus?: string;
}

export type OpenCompare = (request: CompareRequest) => void;

export const CompareContext = createContext<OpenCompare>(() => undefined);

export function useOpenCompare(): OpenCompare {
  return useContext(CompareContext);
}
