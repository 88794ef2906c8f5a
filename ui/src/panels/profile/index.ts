// The profile page itself loads when first opened: import it from ./ProfilePage.
export { SignInDialog, type SignInDialogProps } from "./SignInDialog";
export { useAccountSession } from "./useAccountSession";
