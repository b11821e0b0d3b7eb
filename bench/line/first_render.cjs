// node first_render.cjs URL [LOADS]: loads the dashboard's line view LOADS
// times (default 7, after one unmeasured load that starts the browser's
// processes), each in a fresh browser context (nothing cached), in Debian's
// Chromium (CHROMIUM, default /usr/bin/chromium), and prints the time from
// the navigation's start to the line view drawn with its data (the page's
// window.firstRenderMs): each, the median and the largest, and where the
// median load spent it.
// NODE_PATH names node_modules holding playwright-core (tests/dashboard).
'use strict';

const { chromium } = require('playwright-core');

(async () => {
  const url = process.argv[2];
  const loads = Number(process.argv[3] || 7);
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium' });
  const times = [];
  const parts = [];
  try {
    for (let i = 0; i <= loads; ++i) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
      const page = await context.newPage();
      await page.goto(url + '/');
      await page.waitForSelector('body[data-ready=line]', { timeout: 30000 });
      const load = await page.evaluate(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        const line = performance.getEntriesByType('resource').find((r) => r.name.endsWith('/api/line'));
        return {
          total: window.firstRenderMs,
          page: nav.responseEnd,
          script: nav.domContentLoadedEventStart,
          lineAsked: line ? line.startTime : 0,
          lineServed: line ? line.responseEnd - line.requestStart : 0,
          lineIn: line ? line.responseEnd : 0,
        };
      });
      if (i > 0) {
        times.push(load.total);
        parts.push(load);
      }
      await context.close();
    }
  } finally {
    await browser.close();
  }
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const m = parts[times.indexOf(median)];
  console.log('first render ms: ' + times.map((t) => t.toFixed(0)).join(' '));
  console.log(`first render median ${median.toFixed(0)} ms, largest ${sorted[sorted.length - 1].toFixed(0)} ms`);
  console.log(`  the median load: page in ${m.page.toFixed(0)} ms, script ran at ${m.script.toFixed(0)}, /api/line` +
    ` asked at ${m.lineAsked.toFixed(0)} and in at ${m.lineIn.toFixed(0)} (server ${m.lineServed.toFixed(0)} ms), drawn at ${m.total.toFixed(0)}`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
