import "@testing-library/jest-dom/vitest";
import { TestResizeObserver } from "./testing/resizeObserver";

globalThis.ResizeObserver = TestResizeObserver;
