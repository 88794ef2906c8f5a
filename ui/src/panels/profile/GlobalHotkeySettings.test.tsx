import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { GlobalHotkeyStatus } from "../../bridge/commands.generated";
import type { CommandBridge } from "../../surroundings/deps";
import { MemoryStorage } from "../../testing/memoryStorage";
import { GlobalHotkeySettings } from "./SettingsSections";

afterEach(cleanup);

const status = (key: string, fields: Partial<GlobalHotkeyStatus>): GlobalHotkeyStatus => ({
  key,
  active: false,
  conflict: false,
  available: true,
  message: "",
  ...fields,
});

// A shell that holds one hotkey; "Ctrl+Alt+K" is taken by another program, and a name with "Numpad" is no key.
function shell(start: GlobalHotkeyStatus, available = true): CommandBridge & { asked: string[] } {
  let held = start;
  const asked: string[] = [];
  return {
    asked,
    available: () => available,
    invoke: (async (command: string, args?: { key: string }) => {
      if (command === "toolbar_global_hotkey") return held;
      const key = args!.key;
      asked.push(key);
      if (key.includes("Numpad")) throw new Error(`Unknown key "Numpad1" in the hotkey "${key}"`);
      const name = key.replace("KeyK", "K");
      held =
        name === "off"
          ? status("off", { message: "The global hotkey is off." })
          : name === "Ctrl+Alt+K"
            ? status(name, { conflict: true, message: `${name} is taken by another program. Choose another key, or free it there.` })
            : status(name, { active: true, message: `${name} shows and hides the toolbar from any application.` });
      return held;
    }) as CommandBridge["invoke"],
  };
}

const active = status("Ctrl+Alt+Space", { active: true, message: "Ctrl+Alt+Space shows and hides the toolbar from any application." });

describe("the global hotkey section", () => {
  it("shows the current key and where it stands, and records a pressed combination", async () => {
    const bridge = shell(active);
    const storage = new MemoryStorage();
    render(<GlobalHotkeySettings bridge={bridge} storage={storage} />);
    expect(await screen.findByRole("status")).toHaveTextContent("Ctrl+Alt+Space shows and hides the toolbar");
    expect(screen.getByTestId("global-hotkey-key")).toHaveTextContent("Ctrl+Alt+Space");

    const field = screen.getByRole("textbox", { name: "New global hotkey" });
    fireEvent.keyDown(field, { code: "ControlLeft", ctrlKey: true });
    fireEvent.keyDown(field, { code: "KeyK", ctrlKey: true, altKey: true });
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent("Ctrl+Alt+K is taken by another program"));
    expect(bridge.asked).toEqual(["Ctrl+Alt+KeyK"]);
    expect(screen.getByTestId("global-hotkey-key")).toHaveTextContent("Ctrl+Alt+K");
  });

  it("shows the core's sentence for a key it cannot read, and turns the hotkey off", async () => {
    const bridge = shell(active);
    render(<GlobalHotkeySettings bridge={bridge} storage={new MemoryStorage()} />);
    await screen.findByRole("status");
    fireEvent.keyDown(screen.getByRole("textbox", { name: "New global hotkey" }), { code: "Numpad1", ctrlKey: true });
    expect(await screen.findByRole("alert")).toHaveTextContent('Unknown key "Numpad1"');
    expect(screen.getByRole("status")).toHaveTextContent("Ctrl+Alt+Space shows and hides", { normalizeWhitespace: true });

    fireEvent.click(screen.getByRole("button", { name: "TURN OFF" }));
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent("The global hotkey is off."));
    expect(screen.getByTestId("global-hotkey-key")).toHaveTextContent("Off");
    expect(screen.getByRole("button", { name: "TURN OFF" })).toBeDisabled();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("passes plain Tab on and records nothing for it", async () => {
    const bridge = shell(active);
    render(<GlobalHotkeySettings bridge={bridge} storage={new MemoryStorage()} />);
    await screen.findByRole("status");
    const tab = fireEvent.keyDown(screen.getByRole("textbox", { name: "New global hotkey" }), { code: "Tab" });
    expect(tab).toBe(true); // not prevented: focus moves on
    expect(bridge.asked).toEqual([]);
  });

  it("on a desktop without a global grab, says what to bind in its keyboard settings", async () => {
    const message =
      "This desktop gives apps no global hotkey (a Wayland session). In the desktop's own keyboard settings, add a custom shortcut that runs the command: ombrix --toggle";
    render(<GlobalHotkeySettings bridge={shell(status("Ctrl+Alt+Space", { available: false, message }))} storage={new MemoryStorage()} />);
    expect(await screen.findByRole("status")).toHaveTextContent("ombrix --toggle");
  });
});
