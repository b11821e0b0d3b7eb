// node first_render.cjs URL [LOADS]: loads the dashboard's line view LOADS
// times (default 7), each in a fresh browser context (nothing cached), in
// Debian's Chromium (CHROMIUM, default /usr/bin/chromium), and prints the
// time from the navigation's start to the line view drawn with its data
// (the page's window.firstRenderMs): each, the median and the largest.
// NODE_PATH names node_modules holding playwright-core (tests/dashboard).
'use strict';

const { chromium } = require('playwright-core');

(async () => {
  const url = process.argv[2];
  const loads = Number(process.argv[3] || 7);
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium' });
  const times = [];
  try {
    for (let i = 0; i < loads; ++i) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
      const page = await context.newPage();
      await page.goto(url + '/');
      await page.waitForSelector('body[data-ready=line]', { timeout: 30000 });
      times.push(await page.evaluate(() => window.firstRenderMs));
      await context.close();
    }
  } finally {
    await browser.close();
  }
  const sorted = [...times].sort((a, b) => a - b);
  console.log('first render ms: ' + times.map((t) => t.toFixed(0)).join(' '));
  console.log(`first render median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, largest ${sorted[sorted.length - 1].toFixed(0)} ms`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
