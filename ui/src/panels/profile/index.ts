export { ProfilePage, type ProfilePageProps } from "./ProfilePage";
export { SignInDialog, type SignInDialogProps } from "./SignInDialog";
export { useAccountSession } from "./useAccountSession";
