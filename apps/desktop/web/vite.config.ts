import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop program embeds dist/ as a fixed set of files: one script, one
// style sheet, the host page and public/. Keep the output flat and free of
// anything that would need inline script or eval under a strict policy.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
});
