/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page runs inside the desktop shell's web engine (Chromium 102), served from the app's own
// origin out of resources compiled into the binary.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    target: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["./src/test-setup.ts"],
  },
});
