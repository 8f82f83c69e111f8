// Builds the browser editor into one folder whose layout is the server's URL
// layout: the page, the hashed script and style sheet, the fonts, the icons
// (drawn from a feather icon), favicon.ico, manifest.json, browserconfig.xml.
//   node build.mjs --src <runtime/web> --modules <node_modules> --out <dist>
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

function argument(name) {
  const at = process.argv.indexOf(`--${name}`);
  if (at < 0 || at + 1 >= process.argv.length) throw new Error(`missing --${name}`);
  return resolve(process.argv[at + 1]);
}

const sourceDir = argument('src');
const modulesDir = argument('modules');
const outDir = argument('out');
// Packages live in the build tree, not beside the sources.
const require = createRequire(join(modulesDir, 'resolver.cjs'));
const esbuild = require('esbuild');
const feather = require('feather-icons');
const { Resvg } = require('@resvg/resvg-js');

const BACKGROUND = '#15171c';
const ACCENT = '#f5a524';
const APP_NAME = 'vesk live coding';

rmSync(outDir, { recursive: true, force: true });
mkdirSync(join(outDir, 'assets'), { recursive: true });
mkdirSync(join(outDir, 'fonts'), { recursive: true });

// Toolbar icons, inlined into the bundle as SVG text.
const toolbarIcons = {
  play: feather.icons.play.toSvg({ 'aria-hidden': 'true' }),
  reset: feather.icons['rotate-ccw'].toSvg({ 'aria-hidden': 'true' }),
  stop: feather.icons.square.toSvg({ 'aria-hidden': 'true' }),
  clear: feather.icons.trash.toSvg({ 'aria-hidden': 'true' }),
};
const iconPlugin = {
  name: 'virtual-icons',
  setup(build) {
    build.onResolve({ filter: /^virtual:icons$/ }, () => ({ path: 'icons', namespace: 'virtual' }));
    build.onLoad({ filter: /.*/, namespace: 'virtual' }, () => ({
      contents: `export const icons = ${JSON.stringify(toolbarIcons)};`,
      loader: 'js',
    }));
  },
};

const result = await esbuild.build({
  entryPoints: [join(sourceDir, 'src', 'index.js')],
  bundle: true,
  minify: true,
  format: 'esm',
  target: ['es2020'],
  outdir: outDir,
  entryNames: 'assets/[name]-[hash]',
  external: ['/fonts/*'],
  nodePaths: [modulesDir],
  metafile: true,
  legalComments: 'none',
  logLevel: 'warning',
  // The Examples menu's scripts, bundled as text.
  loader: { '.lua': 'text' },
  plugins: [iconPlugin],
});

let script = null;
let style = null;
for (const output of Object.keys(result.metafile.outputs)) {
  const url = '/' + output.slice(output.indexOf('assets/'));
  if (url.endsWith('.js')) script = url;
  if (url.endsWith('.css')) style = url;
}
if (!script || !style) throw new Error('the bundle has no script or no style sheet');

const page = readFileSync(join(sourceDir, 'src', 'index.html'), 'utf8')
  .replace('%SCRIPT%', script)
  .replace('%STYLE%', style);
writeFileSync(join(outDir, 'index.html'), page);

const fontDir = join(modulesDir, '@fontsource', 'jetbrains-mono', 'files');
for (const [weight, name] of [[400, 'Regular'], [500, 'Medium'], [700, 'Bold']]) {
  copyFileSync(join(fontDir, `jetbrains-mono-latin-${weight}-normal.woff2`),
    join(outDir, 'fonts', `JetBrainsMono-${name}.woff2`));
}

// The application icon: the feather "terminal" glyph on a rounded tile.
const glyph = feather.icons.terminal.contents;
const iconSvg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<rect width="24" height="24" rx="5" fill="${BACKGROUND}"/>
<g transform="translate(3.6 3.6) scale(0.7)" fill="none" stroke="${ACCENT}" stroke-width="2.6"
 stroke-linecap="round" stroke-linejoin="round">${glyph}</g></svg>`;

function png(size) {
  return new Resvg(iconSvg, { fitTo: { mode: 'width', value: size } }).render().asPng();
}

const pngSizes = {
  'favicon-16x16.png': 16, 'favicon-32x32.png': 32, 'favicon-96x96.png': 96,
  'apple-icon.png': 192, 'apple-icon-precomposed.png': 192,
  'apple-icon-57x57.png': 57, 'apple-icon-60x60.png': 60, 'apple-icon-72x72.png': 72,
  'apple-icon-76x76.png': 76, 'apple-icon-114x114.png': 114, 'apple-icon-120x120.png': 120,
  'apple-icon-144x144.png': 144, 'apple-icon-152x152.png': 152, 'apple-icon-180x180.png': 180,
  'android-icon-36x36.png': 36, 'android-icon-48x48.png': 48, 'android-icon-72x72.png': 72,
  'android-icon-96x96.png': 96, 'android-icon-144x144.png': 144, 'android-icon-192x192.png': 192,
  'ms-icon-70x70.png': 70, 'ms-icon-144x144.png': 144, 'ms-icon-150x150.png': 150,
  'ms-icon-310x310.png': 310,
};
for (const [name, size] of Object.entries(pngSizes)) writeFileSync(join(outDir, name), png(size));

// favicon.ico: an ICONDIR header and one PNG-compressed entry per size.
function ico(sizes) {
  const images = sizes.map((size) => png(size));
  const header = Buffer.alloc(6 + 16 * sizes.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // 1 = icon
  header.writeUInt16LE(sizes.length, 4);
  let offset = header.length;
  sizes.forEach((size, i) => {
    const entry = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, entry);
    header.writeUInt8(size >= 256 ? 0 : size, entry + 1);
    header.writeUInt8(0, entry + 2); // no palette
    header.writeUInt8(0, entry + 3);
    header.writeUInt16LE(1, entry + 4); // colour planes
    header.writeUInt16LE(32, entry + 6); // bits per pixel
    header.writeUInt32LE(images[i].length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += images[i].length;
  });
  return Buffer.concat([header, ...images]);
}
writeFileSync(join(outDir, 'favicon.ico'), ico([16, 32, 48]));

const manifest = {
  name: APP_NAME,
  short_name: 'vesk',
  start_url: '/',
  display: 'standalone',
  background_color: BACKGROUND,
  theme_color: BACKGROUND,
  icons: [36, 48, 72, 96, 144, 192].map((size) => ({
    src: `/android-icon-${size}x${size}.png`,
    sizes: `${size}x${size}`,
    type: 'image/png',
  })),
};
writeFileSync(join(outDir, 'manifest.json'), JSON.stringify(manifest, null, 2) + '\n');

writeFileSync(join(outDir, 'browserconfig.xml'), `<?xml version="1.0" encoding="utf-8"?>
<browserconfig>
  <msapplication>
    <tile>
      <square70x70logo src="/ms-icon-70x70.png"/>
      <square150x150logo src="/ms-icon-150x150.png"/>
      <square310x310logo src="/ms-icon-310x310.png"/>
      <TileColor>${BACKGROUND}</TileColor>
    </tile>
  </msapplication>
</browserconfig>
`);
