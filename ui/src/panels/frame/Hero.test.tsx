import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "../../testing/memoryStorage";
import { Hero } from "./Hero";

afterEach(cleanup);

describe("dashboard intro", () => {
  it("folds to its first line, and stays folded after a restart", () => {
    const storage = new MemoryStorage();
    render(<Hero storage={storage} />);
    expect(screen.getByText(/Stop sudden loop overhead allocations/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "HIDE INTRO" }));
    expect(screen.queryByText(/Stop sudden loop overhead allocations/)).toBeNull();
    expect(screen.getByRole("heading", { name: "Sovereign Protection for Local AI Agents" })).toBeInTheDocument();

    cleanup();
    render(<Hero storage={storage} />);
    expect(screen.getByRole("button", { name: "SHOW INTRO" })).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(screen.getByRole("button", { name: "SHOW INTRO" }));
    expect(screen.getByText("LINUX PLATFORMS")).toBeInTheDocument();
  });
});
