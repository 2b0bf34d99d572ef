// Draws the application icons into public/. Run by hand after changing the
// artwork (`node tools/make-icons.mjs`); the PNGs are committed so the build
// needs no image tools.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', 'public');

const hex = (h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)];

const palettes = {
  dark: { tile: hex('#3b4a6b'), ink: hex('#f6ecd2'), tick: hex('#f5a524'), spark: hex('#ffe08a') },
  light: { tile: hex('#f6ecd2'), ink: hex('#1b1547'), tick: hex('#d98a0b'), spark: hex('#f5a524') },
};

// Signed distances in a 0..1 unit square.
function roundedBox(px, py, cx, cy, hw, hh, r) {
  const qx = Math.abs(px - cx) - hw + r;
  const qy = Math.abs(py - cy) - hh + r;
  const ox = Math.max(qx, 0);
  const oy = Math.max(qy, 0);
  return Math.hypot(ox, oy) + Math.min(Math.max(qx, qy), 0) - r;
}
function segment(px, py, ax, ay, bx, by) {
  const pax = px - ax, pay = py - ay, bax = bx - ax, bay = by - ay;
  const h = Math.max(0, Math.min(1, (pax * bax + pay * bay) / (bax * bax + bay * bay)));
  return Math.hypot(pax - bax * h, pay - bay * h);
}
function sparkle(px, py, cx, cy, size) {
  // A four-pointed star: the union of two thin diamonds.
  const dx = Math.abs(px - cx), dy = Math.abs(py - cy);
  const a = dx / (size * 0.28) + dy / size;
  const b = dx / size + dy / (size * 0.28);
  return Math.min(a, b) - 1;
}

function shade(x, y, pal) {
  const tile = roundedBox(x, y, 0.5, 0.5, 0.46, 0.46, 0.2);
  if (tile > 0) return null;
  let color = pal.tile;
  const stroke = 0.026;
  // The sheet.
  const sheet = roundedBox(x, y, 0.5, 0.54, 0.25, 0.3, 0.05);
  if (Math.abs(sheet) < stroke) color = pal.ink;
  // Two checkboxes with a line beside each.
  for (const cy of [0.44, 0.64]) {
    const box = roundedBox(x, y, 0.38, cy, 0.055, 0.055, 0.015);
    if (Math.abs(box) < stroke * 0.75) color = pal.ink;
    if (roundedBox(x, y, 0.58, cy, 0.1, 0.018, 0.018) < 0) color = pal.ink;
  }
  // The tick through the first box.
  const t = Math.min(segment(x, y, 0.335, 0.435, 0.375, 0.48), segment(x, y, 0.375, 0.48, 0.455, 0.37));
  if (t < 0.024) color = pal.tick;
  // Sparkles above the tick.
  if (sparkle(x, y, 0.5, 0.22, 0.055) < 0 || sparkle(x, y, 0.6, 0.3, 0.032) < 0 || sparkle(x, y, 0.41, 0.27, 0.026) < 0) {
    color = pal.spark;
  }
  return color;
}

function render(size, pal) {
  const ss = 4;
  const data = Buffer.alloc(size * (size * 4 + 1));
  for (let j = 0; j < size; j++) {
    const row = j * (size * 4 + 1);
    data[row] = 0; // filter: none
    for (let i = 0; i < size; i++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sj = 0; sj < ss; sj++) {
        for (let si = 0; si < ss; si++) {
          const c = shade((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size, pal);
          if (c) { r += c[0]; g += c[1]; b += c[2]; a += 1; }
        }
      }
      const o = row + 1 + i * 4;
      if (a > 0) {
        data[o] = Math.round(r / a); data[o + 1] = Math.round(g / a); data[o + 2] = Math.round(b / a);
      }
      data[o + 3] = Math.round((a / (ss * ss)) * 255);
    }
  }
  return png(size, size, data);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, body) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(body.length);
  const tb = Buffer.concat([Buffer.from(type, 'ascii'), body]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(tb));
  return Buffer.concat([len, tb, crc]);
}
function png(w, h, raw) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const big = render(512, palettes.dark);
for (const name of ['icon-512.png', 'favicon.png', 'favicon-dark.png']) writeFileSync(join(out, name), big);
writeFileSync(join(out, 'icon-192.png'), render(192, palettes.dark));
writeFileSync(join(out, 'favicon-light.png'), render(512, palettes.light));
