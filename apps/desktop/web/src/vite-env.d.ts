/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_MIRL_ANALYTICS_ENDPOINT?: string;
  readonly VITE_MIRL_ANALYTICS_WEBSITE_ID?: string;
  readonly VITE_MIRL_SYNC_DEFAULT_BASE?: string;
}
