export const PASSWORD_TOO_SHORT = "Password must be at least 6 characters.";
export const PASSWORDS_DIFFER = "Passwords do not match.";
export const PASSWORD_UPDATED = "Password updated successfully.";

// The checks made before anything is sent; the length comes first, whatever the confirmation says.
export function passwordProblem(password: string, confirmation: string): string | undefined {
  if (password.length < 6) return PASSWORD_TOO_SHORT;
  if (password !== confirmation) return PASSWORDS_DIFFER;
  return undefined;
}
