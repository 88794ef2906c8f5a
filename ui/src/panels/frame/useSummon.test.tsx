import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { useSummon } from "./useSummon";

afterEach(cleanup);

it("a summons opens the dashboard and puts the focus in the task field, until the frame goes", async () => {
  const listeners = new Set<() => void>();
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };
  const navigate = vi.fn();
  function Frame() {
    useSummon(navigate, subscribe);
    return (
      <>
        <button type="button">elsewhere</button>
        <textarea aria-label="Task" />
      </>
    );
  }
  const { getByRole, unmount } = render(<Frame />);
  getByRole("button").focus();
  listeners.forEach((listener) => listener());
  expect(navigate).toHaveBeenCalledWith("dashboard");
  await new Promise((done) => requestAnimationFrame(() => done(null)));
  expect(document.activeElement).toBe(getByRole("textbox", { name: "Task" }));
  unmount();
  expect(listeners.size).toBe(0);
});
