// SPDX-License-Identifier: GPL-3.0-or-later
import { defineConfig } from 'vite';

// The page is served both from the shell's custom scheme root and from plain loopback servers in
// tests, so every asset is addressed relative to index.html.
export default defineConfig({
  base: './',
  build: {
    // The font must stay a file of its own (the shell serves it as font/woff2), never a data URL.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ['tests/unit/**/*.test.js'],
  },
});
