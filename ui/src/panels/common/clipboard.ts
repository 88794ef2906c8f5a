// Copies text to the system clipboard exactly as given. The shell lets the app's own page write the
// clipboard, so the web API works there as in a browser.
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
