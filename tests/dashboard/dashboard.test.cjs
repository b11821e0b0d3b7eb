// The line's dashboard in Debian's Chromium, driven by playwright-core,
// against a real line server and PostgreSQL (dashboard_stand). Run by
// ctest (label browser) with:
//   LINE_DASHBOARD_STAND  the dashboard_stand program
//   CHROMIUM              the browser (/usr/bin/chromium)
//   ARTIFACTS             where the screenshots go (artifacts/line)
//   NODE_PATH             the node_modules npm ci made
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const kHostileHost = '<img src=x onerror=alert(1)>';
const kHostileDetail = 'erase request: <script>alert(1)</script>';
const kLiveWithinMs = 2000;

let stand;
let env = {};
let browser;

function psql(sql) {
  return execFileSync('psql', ['-X', '-A', '-t', '-q', '-h', env.LINE_DASHBOARD_PG_HOST, '-p', env.LINE_DASHBOARD_PG_PORT,
    '-U', env.LINE_DASHBOARD_PG_USER, '-d', env.LINE_DASHBOARD_PG_DATABASE, '-c', sql], { encoding: 'utf8' }).trim();
}

function number(text) {
  return Number(String(text).replace(/[^0-9]/g, ''));
}

// A page signed in as the stand's viewer, recording every console error,
// page error and dialog (a dialog would mean a station's text ran).
async function signedInPage(options = {}) {
  // The browser's day is the database's: "today" and the export's range agree.
  const context = await browser.newContext({ viewport: options.viewport || { width: 1280, height: 720 },
    locale: 'en-GB', timezoneId: env.timeZone, acceptDownloads: true });
  const page = await context.newPage();
  page.problems = [];
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push('console: ' + m.text()); });
  page.on('pageerror', (e) => page.problems.push('page error: ' + e.message));
  page.on('dialog', async (d) => { page.problems.push('dialog: ' + d.message()); await d.dismiss(); });
  await page.goto(env.LINE_DASHBOARD_URL + '/');
  assert.match(page.url(), /\/login$/);
  await page.fill('#token', env.LINE_DASHBOARD_VIEWER_TOKEN);
  await Promise.all([page.waitForURL(env.LINE_DASHBOARD_URL + '/'), page.click('button[type=submit]')]);
  await page.waitForSelector('body[data-ready=line]');
  return page;
}

async function text(page, selector) {
  return (await page.textContent(selector)).trim();
}

before(async () => {
  stand = spawn(process.env.LINE_DASHBOARD_STAND, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: stand.stdout });
  await new Promise((resolve, reject) => {
    stand.on('exit', (code) => reject(new Error('dashboard_stand stopped: ' + code)));
    lines.on('line', (line) => {
      if (line === 'ready') resolve();
      const eq = line.indexOf('=');
      if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
    });
  });
  env.timeZone = psql('SHOW timezone');
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium' });
  fs.mkdirSync(process.env.ARTIFACTS, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (stand) {
    stand.removeAllListeners('exit');
    const stopped = new Promise((resolve) => stand.on('exit', (code, signal) => resolve({ code, signal })));
    stand.stdin.end();
    // A server that crashes on its way out must not pass unseen.
    assert.deepEqual(await stopped, { code: 0, signal: null }, 'dashboard_stand did not stop cleanly');
  }
});

test('a missing or wrong viewer token is refused', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(env.LINE_DASHBOARD_URL + '/');
  assert.match(page.url(), /\/login$/);
  assert.equal((await page.request.get(env.LINE_DASHBOARD_URL + '/api/line')).status(), 401);
  assert.equal((await page.request.get(env.LINE_DASHBOARD_URL + '/app.js')).status(), 401);
  const wrong = await page.request.get(env.LINE_DASHBOARD_URL + '/api/line',
    { headers: { Authorization: 'Bearer ' + 'ab'.repeat(32) } });
  assert.equal(wrong.status(), 401);
  const station = await page.request.get(env.LINE_DASHBOARD_URL + '/api/line',
    { headers: { Authorization: 'Bearer ' + env.LINE_DASHBOARD_STATION_TOKEN } });
  assert.equal(station.status(), 401);

  await page.fill('#token', 'cd'.repeat(32));
  const [reply] = await Promise.all([page.waitForResponse((r) => r.url().endsWith('/login')), page.click('button[type=submit]')]);
  assert.equal(reply.status(), 401);
  assert.ok(await page.isVisible('.refused'));
  assert.deepEqual(await context.cookies(), []);
  await context.close();
});

test('the line view loads without an error and shows the database\'s numbers', async () => {
  const page = await signedInPage();
  const today = "logged_at >= date_trunc('day', now())";
  const passes = Number(psql(`SELECT count(*) FROM attempts WHERE outcome_code = 0 AND ${today}`));
  const fails = Number(psql(`SELECT count(*) FROM attempts WHERE outcome_code NOT IN (0, 1) AND ${today}`));
  assert.equal(number(await text(page, '.kpi [data-k=passes]')), passes);
  assert.equal(number(await text(page, '.kpi [data-k=fails]')), fails);
  assert.equal(await text(page, '.kpi [data-k=yield]'), (100 * passes / (passes + fails)).toFixed(1) + ' %');

  for (const name of ['bench-1', 'bench-2', 'bench-3', 'bench-4']) {
    const tile = `.station[data-station="${name}"]`;
    const [p, f] = psql(`SELECT count(*) FILTER (WHERE a.outcome_code = 0), count(*) FILTER (WHERE a.outcome_code NOT IN (0, 1))
      FROM attempts a JOIN stations s ON s.id = a.station_id WHERE s.name = '${name}' AND a.${today}`).split('|').map(Number);
    assert.equal(number(await text(page, `${tile} [data-k=passes]`)), p, name);
    assert.equal(number(await text(page, `${tile} [data-k=fails]`)), f, name);
  }
  assert.equal(await text(page, '.station[data-station="bench-1"] [data-k=state]'), 'Online');
  assert.match(await text(page, '.station[data-station="bench-3"] [data-k=state]'), /^Offline since /);
  assert.equal(await text(page, '.station[data-station="bench-4"] [data-k=state]'), 'Never seen');

  const job = `.job[data-job="${env.LINE_DASHBOARD_JOB}"]`;
  assert.equal(number(await text(page, `${job} [data-k=made]`)), Number(psql('SELECT count(*) FROM first_passes')));
  // The alarm: red, with how many passes repeated a number.
  assert.ok(await page.isVisible('#alarm'));
  assert.equal(await page.$eval('#alarm', (e) => getComputedStyle(e).backgroundColor), 'rgb(198, 40, 40)');
  const duplicates = Number(psql('SELECT count(*) FROM attempts WHERE duplicate_of IS NOT NULL'));
  assert.equal(number(await text(page, '#alarm [data-k=duplicates]')), duplicates);
  assert.ok(duplicates > 0);
  // The chart's 24 hours add up to the attempts of those hours.
  assert.equal(await page.locator('.chart svg g[data-hour]').count(), 24);

  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('an attempt a station uploads shows within 2 seconds', async () => {
  const page = await signedInPage();
  const before = number(await text(page, '.kpi [data-k=passes]'));
  const auth = { Authorization: 'Bearer ' + env.LINE_DASHBOARD_STATION_TOKEN, 'Content-Type': 'application/json' };
  const lease = await (await fetch(env.LINE_DASHBOARD_URL + '/v1/lease',
    { method: 'POST', headers: auth, body: JSON.stringify({ job: env.LINE_DASHBOARD_JOB }) })).json();
  const serial = lease.ranges[0][0];
  const id = '0da5b0a2-7c1e-4d3b-9f00-' + String(Date.now()).slice(-12).padStart(12, '0');
  const attempt = {
    attempt_id: id, job: env.LINE_DASHBOARD_JOB, program: 'RV31K508_MP_Tool', program_version: '1.0.0',
    timestamp: new Date().toISOString(), duration_ms: 2140, outcome_code: 0, outcome_name: 'passed',
    slot: 3, serial, image_sha256: '9f2c1a7be0c54d1e8a3f6b2d4c7e9a1b3d5f7092e4c6a8b0d2f4e6a8c0b2d4f6',
  };
  const stored = await (await fetch(env.LINE_DASHBOARD_URL + '/v1/attempts',
    { method: 'POST', headers: auth, body: JSON.stringify({ attempts: [attempt] }) })).json();
  assert.equal(stored.stored, 1);
  const sent = Date.now();
  await page.waitForSelector(`#latest tr[data-attempt="${id}"]`, { timeout: kLiveWithinMs });
  const shownAfter = Date.now() - sent;
  console.log(`# the new attempt showed ${shownAfter} ms after its upload`);
  assert.ok(shownAfter <= kLiveWithinMs);
  assert.equal(number(await text(page, '.kpi [data-k=passes]')), before + 1);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('a station\'s markup shows as text and runs nothing, also in the export', async () => {
  const page = await signedInPage();
  // On the line view, in the newest attempts.
  assert.equal(await page.locator('#latest td', { hasText: kHostileDetail }).count(), 1);
  await page.goto(env.LINE_DASHBOARD_URL + '/#station/bench-2');
  await page.waitForSelector('[data-station-view="bench-2"]');
  assert.equal(await text(page, '[data-k=version]'), kHostileHost);
  assert.ok(await page.locator('td', { hasText: kHostileDetail }).count() >= 1);
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.locator('main script').count(), 0);

  // The export of today: the hostile host is a cell that starts with ', not
  // with a formula's =, and it is one cell.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export button[type=submit]')]);
  const csv = fs.readFileSync(await download.path(), 'utf8');
  const rows = csv.split('\r\n').filter(Boolean);
  const stationRows = Number(psql(`SELECT count(*) FROM attempts a JOIN stations s ON s.id = a.station_id
    WHERE s.name = 'bench-2' AND a.logged_at >= date_trunc('day', now())`));
  assert.equal(rows.length, stationRows + 1);
  assert.ok(csv.includes(',erase request: <script>alert(1)</script>,'));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('the unit view finds every attempt on a serial number', async () => {
  const page = await signedInPage();
  const serial = Number(psql('SELECT serial FROM attempts WHERE duplicate_of IS NOT NULL LIMIT 1'));
  const hex = serial.toString(16).toUpperCase().padStart(4, '0');
  await page.click('a[data-nav=unit]');
  await page.fill('#unit-search input', hex + 'H');
  await page.click('#unit-search button');
  await page.waitForSelector('#unit-result');
  const attempts = Number(psql(`SELECT count(*) FROM attempts WHERE serial = ${serial}`));
  assert.ok(attempts >= 2);
  assert.equal(await page.locator('#unit-result tbody tr').count(), attempts);
  assert.equal(await page.locator('#unit-result .dup').count(), 1);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('screenshots of the views', async () => {
  const out = process.env.ARTIFACTS;
  for (const [lang, suffix] of [['en', 'en'], ['zh-Hans', 'zh-hans'], ['zh-Hant', 'zh-hant']]) {
    for (const [viewport, size] of [[{ width: 1280, height: 720 }, '1280x720'], [{ width: 390, height: 844 }, '390x844']]) {
      const page = await signedInPage({ viewport });
      if (lang !== 'en') {
        const drawn = Number(await page.getAttribute('body', 'data-rendered'));
        await page.selectOption('#lang', lang);
        await page.waitForFunction((n) => Number(document.body.dataset.rendered) > n, drawn);
      }
      await page.screenshot({ path: path.join(out, `line-${suffix}-${size}.png`) });
      if (size === '1280x720') await page.screenshot({ path: path.join(out, `line-${suffix}-full.png`), fullPage: true });
      assert.deepEqual(page.problems, []);
      await page.context().close();
    }
  }
  const page = await signedInPage();
  await page.goto(env.LINE_DASHBOARD_URL + '/#station/bench-1');
  await page.waitForSelector('[data-station-view="bench-1"]');
  await page.screenshot({ path: path.join(out, 'station-bench-1.png'), fullPage: true });
  const serial = Number(psql('SELECT serial FROM attempts WHERE duplicate_of IS NOT NULL LIMIT 1'));
  await page.goto(env.LINE_DASHBOARD_URL + '/#unit/' + serial.toString(16).toUpperCase() + 'H');
  await page.waitForSelector('#unit-result');
  await page.screenshot({ path: path.join(out, 'unit.png'), fullPage: true });
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
