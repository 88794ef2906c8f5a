// Build settings handed to the page by the build (see ui/CMakeLists.txt).
interface ImportMetaEnv {
  readonly VITE_OMBRIX_ACCOUNT_URL?: string;
  readonly VITE_OMBRIX_ACCOUNT_KEY?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
