import "@testing-library/jest-dom/vitest";
import { InThreadWorker } from "./testing/inThreadWorker";
import { TestResizeObserver } from "./testing/resizeObserver";

globalThis.ResizeObserver = TestResizeObserver;
globalThis.Worker = InThreadWorker as unknown as typeof Worker;
