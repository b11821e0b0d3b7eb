// The line's dashboard. Plain script: every value from the server goes into
// the page as text (textContent, createTextNode) or as an attribute we
// build, never as markup; charts are SVG drawn here.
'use strict';

(() => {
  const kLivePollMs = 1000;       // a new attempt shows within about a second
  const kLineRefreshMs = 10000;   // stations' states and the clock-driven figures
  const kStationRefreshMs = 5000;
  const kLocales = { en: 'en-GB', 'zh-Hans': 'zh-CN', 'zh-Hant': 'zh-TW' };

  const state = {
    texts: null,
    lang: 'en',
    route: { view: 'line', arg: '' },
    data: null,             // what the current view drew
    topAttempt: null,       // the newest attempt the line view shows
    shownIds: new Set(),    // attempts on screen, to mark the new ones
    lastOk: null,
    failing: false,
    busy: false,
    lastFull: 0,
    paged: false,           // the station view shows older pages: no refresh
    prefetch: null,         // the first line view's request, sent early
    pending: null,          // asked for while busy: true for a full view
  };

  // ---- building the page ----------------------------------------------------

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    setProps(node, props);
    for (const child of children) add(node, child);
    return node;
  }

  function svg(tag, props, ...children) {
    const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
    setProps(node, props);
    for (const child of children) add(node, child);
    return node;
  }

  function setProps(node, props) {
    if (!props) return;
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') node.setAttribute('class', value);
      else if (key === 'text') node.textContent = String(value);
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? '' : String(value));
    }
  }

  function add(parent, child) {
    if (child === null || child === undefined || child === false) return;
    if (Array.isArray(child)) child.forEach((c) => add(parent, c));
    else if (child instanceof Node) parent.appendChild(child);
    else parent.appendChild(document.createTextNode(String(child)));
  }

  // ---- texts and formats ----------------------------------------------------

  function t(key, ...args) {
    const entry = state.texts && state.texts.ui[key];
    let text = entry ? entry[state.lang] || entry.en : key;
    args.forEach((arg, i) => { text = text.split('{' + i + '}').join(String(arg)); });
    return text;
  }

  function codeText(name, code) {
    const entry = state.texts && state.texts.codes[name];
    if (entry) return entry[state.lang] || entry.en;
    return name && name !== 'unknown' ? name : '#' + code;
  }

  function locale() { return kLocales[state.lang] || 'en-GB'; }
  function num(n) { return n === null || n === undefined ? '–' : Number(n).toLocaleString(locale()); }
  function percent(y) { return y === null || y === undefined ? '–' : (y * 100).toFixed(1) + ' %'; }
  function hex(serial) {
    return serial === null || serial === undefined ? '–' : serial.toString(16).toUpperCase().padStart(4, '0') + 'H';
  }

  function when(iso) {
    if (!iso) return '–';
    const d = new Date(iso);
    const today = new Date();
    const clock = { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false };
    if (d.toDateString() === today.toDateString()) return d.toLocaleTimeString(locale(), clock);
    return d.toLocaleString(locale(), { year: 'numeric', month: '2-digit', day: '2-digit', ...clock });
  }

  function pickLanguage() {
    const saved = localStorage.getItem('lang');
    if (saved && kLocales[saved]) return saved;
    for (const tag of navigator.languages || [navigator.language || 'en']) {
      const lower = tag.toLowerCase();
      if (!lower.startsWith('zh')) continue;
      return /(tw|hk|mo|hant)/.test(lower) ? 'zh-Hant' : 'zh-Hans';
    }
    return 'en';
  }

  function applyStatic() {
    document.documentElement.lang = state.lang;
    document.title = t('title');
    for (const node of document.querySelectorAll('[data-t]')) node.textContent = t(node.dataset.t);
    document.getElementById('lang').value = state.lang;
    document.getElementById('lang').setAttribute('aria-label', t('language'));
  }

  // ---- the server -----------------------------------------------------------

  function request(path) {
    return fetch(path, { credentials: 'same-origin', headers: { Accept: 'application/json' } });
  }

  // `started`: the request when it went out already (the first line view's,
  // sent while the texts load).
  async function api(path, started) {
    let reply;
    try {
      reply = await (started || request(path));
    } catch (e) {
      noAnswer();
      throw e;
    }
    if (reply.status === 401) {
      location.assign('/login');
      throw new Error('signed out');
    }
    if (!reply.ok && reply.status !== 400 && reply.status !== 404) {
      noAnswer();
      throw new Error('status ' + reply.status);
    }
    const body = await reply.json();
    answered();
    if (!reply.ok) return { error: body.error || String(reply.status), status: reply.status };
    return body;
  }

  function answered() {
    state.lastOk = new Date();
    state.failing = false;
    showUpdated();
  }

  function noAnswer() {
    state.failing = true;
    showUpdated();
  }

  function showUpdated() {
    const node = document.getElementById('updated');
    if (!state.lastOk) {
      node.textContent = state.failing ? t('no_answer', '–') : '';
    } else {
      const at = state.lastOk.toLocaleTimeString(locale(), { hour12: false });
      node.textContent = state.failing ? t('no_answer', at) : t('updated', at);
    }
    node.classList.toggle('stale', state.failing);
  }

  // ---- shared pieces --------------------------------------------------------

  // A big number; a trailing unit (" %") is drawn smaller.
  function kpi(kind, label, value, key, hint) {
    const unit = / %$/.test(value) ? ' %' : '';
    return el('div', { class: 'card kpi span-2 ' + kind },
      el('div', { class: 'label', text: label }),
      el('div', { class: 'value', 'data-k': key }, unit ? value.slice(0, -unit.length) : value,
        unit ? el('small', { text: unit }) : null),
      hint ? el('div', { class: 'hint', text: hint }) : null);
  }

  function resultCell(a) {
    const kind = a.code === 0 ? 'result-pass' : a.code === 1 ? 'result-stop' : 'result-fail';
    return el('td', null,
      el('span', { class: kind, text: codeText(a.name, a.code) }),
      a.duplicate_of ? [' ', el('span', { class: 'dup', text: '⚠ ' + t('duplicate') })] : null);
  }

  // columns: which of time, station, slot, serial, job, result, cause, image, attempt.
  function attemptTable(rows, columns, markNew) {
    const heads = {
      time: t('time'), station: t('station'), slot: t('slot'), serial: t('serial'), job: t('job_col'),
      result: t('result'), cause: t('cause'), image: t('image'), image_full: t('image'), attempt: t('attempt'),
    };
    const narrow = new Set(['slot', 'job', 'image', 'attempt', 'cause']);
    const head = el('tr', null, columns.map((c) => el('th', { class: narrow.has(c) ? 'hide-narrow' : null, text: heads[c] })));
    const body = el('tbody');
    for (const a of rows) {
      const cells = {
        time: () => el('td', { class: 'num', text: when(a.time) }),
        station: () => el('td', null, el('a', { href: '#station/' + encodeURIComponent(a.station), text: a.station })),
        slot: () => el('td', { class: 'num hide-narrow', text: a.slot || '–' }),
        serial: () => el('td', { class: 'num' },
          a.serial === null ? '–' : el('a', { href: '#unit/' + hex(a.serial), text: hex(a.serial) })),
        job: () => el('td', { class: 'hide-narrow', text: a.job }),
        result: () => resultCell(a),
        cause: () => el('td', { class: 'hide-narrow detail', text: [a.step, a.detail].filter(Boolean).join(': ') }),
        image: () => el('td', { class: 'hide-narrow mono', title: a.image_sha256, text: a.image_sha256 ? a.image_sha256.slice(0, 12) + '…' : '–' }),
        image_full: () => el('td', { class: 'mono hash', text: a.image_sha256 || '–' }),
        attempt: () => el('td', { class: 'hide-narrow mono' }, el('a', { href: '#unit/' + a.id, text: a.id.slice(0, 8) })),
      };
      const row = el('tr', { 'data-attempt': a.id }, columns.map((c) => cells[c]()));
      if (markNew && !state.shownIds.has(a.id)) row.classList.add('new');
      body.appendChild(row);
    }
    return el('table', null, el('thead', null, head), body);
  }

  function niceMax(n) {
    if (n <= 5) return 5;
    const p = Math.pow(10, Math.floor(Math.log10(n)));
    for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= n) return m * p;
    return 10 * p;
  }

  function hourChart(hours) {
    const w = 640, h = 220, left = 40, right = 8, top = 10, bottom = 24;
    const max = niceMax(Math.max(0, ...hours.map((x) => x.passes + x.fails)));
    const plotW = w - left - right, plotH = h - top - bottom;
    const bw = plotW / Math.max(1, hours.length);
    const y = (v) => top + plotH - (v / max) * plotH;
    const chart = svg('svg', { viewBox: `0 0 ${w} ${h}`, role: 'img', 'aria-label': t('units_per_hour') });
    for (const v of [0, max / 2, max]) {
      chart.appendChild(svg('line', { class: 'gridline', x1: left, x2: w - right, y1: y(v), y2: y(v) }));
      chart.appendChild(svg('text', { class: 'axis', x: left - 6, y: y(v) + 4, 'text-anchor': 'end', text: num(v) }));
    }
    hours.forEach((x, i) => {
      const bx = left + i * bw + bw * 0.15, width = bw * 0.7;
      const label = new Date(x.hour).toLocaleTimeString(locale(), { hour: '2-digit', minute: '2-digit', hour12: false });
      const group = svg('g', { 'data-hour': x.hour },
        svg('title', { text: `${label}  ${t('passes')} ${num(x.passes)}  ${t('fails')} ${num(x.fails)}` }));
      if (x.passes > 0) {
        group.appendChild(svg('rect', { x: bx, width, y: y(x.passes), height: y(0) - y(x.passes), class: 'bar-p' }));
      }
      if (x.fails > 0) {
        const base = y(x.passes);
        group.appendChild(svg('rect', { x: bx, width, y: base - (y(0) - y(x.fails)), height: y(0) - y(x.fails), class: 'bar-f' }));
      }
      chart.appendChild(group);
      if (i % 3 === 0 || i === hours.length - 1) {
        chart.appendChild(svg('text', { class: 'axis', x: bx + width / 2, y: h - 6, 'text-anchor': 'middle', text: label.slice(0, 2) }));
      }
    });
    return el('div', { class: 'chart' }, chart,
      el('div', { class: 'legend' },
        el('span', null, el('i', { class: 'p' }), t('passes')),
        el('span', null, el('i', { class: 'f' }), t('fails'))));
  }

  function reasons(failures) {
    if (!failures.length) return el('p', { class: 'empty', text: t('no_failures') });
    const max = Math.max(...failures.map((f) => f.count));
    return el('div', { class: 'reasons' }, failures.map((f) => {
      const bar = el('div');
      bar.style.width = (100 * f.count / max).toFixed(1) + '%';
      return el('div', { class: 'reason', 'data-code': f.code },
        el('div', { class: 'text' },
          el('span', null, codeText(f.name, f.code), ' ', el('span', { class: 'code', text: f.code + ' ' + f.name })),
          el('b', { 'data-k': 'count', text: num(f.count) })),
        el('div', { class: 'track' }, bar));
    }));
  }

  function stationTile(s) {
    const stateText = s.online ? t('online') : s.last_seen ? t('offline_since', when(s.last_seen)) : t('never_seen');
    return el('a', { class: 'station ' + (s.online ? 'online' : 'offline'), href: '#station/' + encodeURIComponent(s.name), 'data-station': s.name },
      el('div', { class: 'name' }, el('span', { class: 'dot ' + (s.online ? 'on' : 'off') }), el('span', { text: s.name })),
      el('div', { class: 'state', 'data-k': 'state', text: stateText }),
      el('div', { class: 'big' },
        el('span', { class: 'p', title: t('passes'), 'data-k': 'passes', text: num(s.passes) }),
        el('span', { class: 'f', title: t('fails'), 'data-k': 'fails', text: num(s.fails) })),
      el('div', { class: 'counts' },
        el('span', { text: t('yield') }), el('b', { 'data-k': 'yield', text: percent(s.yield) }),
        el('span', { text: t('slots_busy') }), el('b', { 'data-k': 'slots', text: num(s.slots_busy) }),
        el('span', { text: t('numbers_left') }), el('b', { 'data-k': 'left', text: num(s.numbers_left) })));
  }

  function jobCard(job) {
    const bar = el('div');
    bar.style.width = Math.min(100, 100 * job.made / Math.max(1, job.quantity)).toFixed(1) + '%';
    return el('div', { class: 'card job span-6', 'data-job': job.name },
      el('h2', { text: t('job', job.name) }),
      el('div', { class: 'made' }, el('span', { 'data-k': 'made', text: num(job.made) }), ' ',
        el('small', { text: t('made') + ' · ' + t('of_cap', num(job.quantity)) })),
      el('div', { class: 'progress' }, bar),
      el('div', { class: 'facts' },
        el('span', null, t('used'), ' ', el('b', { 'data-k': 'used', text: num(job.used) })),
        el('span', null, t('left'), ' ', el('b', { 'data-k': 'left', text: num(job.left) })),
        el('span', null, t('lost'), ' ', el('b', { 'data-k': 'lost', text: num(job.lost) }))));
  }

  function showAlarm(duplicates) {
    const node = document.getElementById('alarm');
    node.replaceChildren();
    if (!duplicates || !duplicates.count) {
      node.hidden = true;
      return;
    }
    const latest = duplicates.latest[0];
    const what = latest ? `${hex(latest.serial)} · ${latest.job} · ${latest.station} · ${when(latest.time)}` : '';
    add(node, [
      el('span', null, t('alarm_duplicate', ''), latest ? el('a', { href: '#unit/' + hex(latest.serial), text: what }) : null),
      el('span', { class: 'count', 'data-k': 'duplicates', text: t('alarm_count', num(duplicates.count)) }),
    ]);
    node.hidden = false;
  }

  function setView(name, ...children) {
    const view = document.getElementById('view');
    view.replaceChildren(...children.filter(Boolean));
    document.body.dataset.view = name;
    for (const a of document.querySelectorAll('[data-nav]')) a.classList.toggle('current', a.dataset.nav === name);
  }

  function rendered(name) {
    if (name === 'line' && window.firstRenderMs === undefined) {
      window.firstRenderMs = performance.now();
      document.body.dataset.ready = 'line';
    }
    document.body.dataset.rendered = String(Number(document.body.dataset.rendered || 0) + 1);
  }

  // ---- the views ------------------------------------------------------------

  function drawLine(d) {
    showAlarm(d.duplicates);
    document.getElementById('logout').hidden = !d.viewer;
    const jobs = d.jobs.length
      ? d.jobs.map(jobCard)
      : [el('div', { class: 'card job span-6' }, el('p', { class: 'empty', text: t('no_job') }))];
    setView('line',
      el('div', { class: 'grid' },
        kpi('pass', t('passed_today'), num(d.totals.passes), 'passes'),
        kpi('fail', t('failed_today'), num(d.totals.fails), 'fails'),
        kpi('', t('yield'), percent(d.totals.yield), 'yield', t('yield_hint')),
        jobs,
        el('section', { class: 'card span-12' }, el('h2', { text: t('stations') }),
          el('div', { class: 'stations' }, d.stations.map(stationTile))),
        el('section', { class: 'card span-7' }, el('h2', { text: t('units_per_hour') }), hourChart(d.hours)),
        el('section', { class: 'card span-5' }, el('h2', { text: t('failures_today') }), reasons(d.failures)),
        el('section', { class: 'card span-12', id: 'latest' }, el('h2', { text: t('latest') }),
          attemptTable(d.attempts, ['time', 'station', 'slot', 'serial', 'result', 'cause'], state.shownIds.size > 0))));
    state.shownIds = new Set(d.attempts.map((a) => a.id));
    state.topAttempt = d.attempts.length ? d.attempts[0].id : null;
    rendered('line');
  }

  function stationPicker(stations, current) {
    return el('div', { class: 'picker' }, stations.map((s) =>
      el('a', { href: '#station/' + encodeURIComponent(s.name), class: s.name === current ? 'current' : null },
        el('span', { class: 'dot ' + (s.online ? 'on' : 'off') }), s.name)));
  }

  function localInput(date) {
    const pad = (n) => String(n).padStart(2, '0');
    return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
  }

  function exportCard(stations, current) {
    const now = new Date();
    const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    const from = el('input', { type: 'datetime-local', name: 'from', value: localInput(midnight) });
    const to = el('input', { type: 'datetime-local', name: 'to', value: localInput(new Date(now.getTime() + 60000)) });
    const which = el('select', { name: 'station' },
      el('option', { value: '', text: t('all_stations') }),
      stations.map((s) => el('option', { value: s.name, selected: s.name === current, text: s.name })));
    const form = el('form', {
      class: 'form', id: 'export',
      onsubmit: (e) => {
        e.preventDefault();
        if (!from.value || !to.value) return;
        const query = new URLSearchParams({
          from: new Date(from.value).toISOString(), to: new Date(to.value).toISOString(),
        });
        if (which.value) query.set('station', which.value);
        location.assign('/api/attempts.csv?' + query.toString());
      },
    },
    el('label', null, t('from'), from), el('label', null, t('to'), to), el('label', null, t('station'), which),
    el('button', { type: 'submit', text: t('export_button') }));
    return el('section', { class: 'card span-12' }, el('h2', { text: t('export_title') }), form);
  }

  function drawStation(d, name) {
    document.getElementById('alarm').hidden = true;
    const stations = d.stations || [];
    if (!name) {
      setView('station',
        el('h2', { text: t('pick_station') }), stationPicker(stations, ''),
        el('div', { class: 'grid' }, exportCard(stations, '')));
      rendered('station');
      return;
    }
    const s = d.station;
    if (!s) {
      setView('station', stationPicker(stations, name), el('p', { class: 'empty', text: t('no_station') }));
      rendered('station');
      return;
    }
    const table = attemptTable(d.attempts, ['time', 'slot', 'serial', 'job', 'result', 'cause', 'image'], false);
    const older = el('div', { class: 'more' }, el('button', {
      type: 'button', text: t('older'),
      onclick: async () => {
        const rows = table.querySelectorAll('tbody tr');
        if (!rows.length) return;
        const last = d.attempts[d.attempts.length - 1];
        const more = await api('/api/station?name=' + encodeURIComponent(name) + '&before=' + encodeURIComponent(last.time));
        if (!more.attempts) return;
        state.paged = true;
        d.attempts = d.attempts.concat(more.attempts);
        const extra = attemptTable(more.attempts, ['time', 'slot', 'serial', 'job', 'result', 'cause', 'image'], false);
        for (const row of [...extra.querySelectorAll('tbody tr')]) table.tBodies[0].appendChild(row);
        if (more.attempts.length === 0) older.hidden = true;
      },
    }));
    const stateText = s.online ? t('online') : s.last_seen ? t('offline_since', when(s.last_seen)) : t('never_seen');
    setView('station',
      stationPicker(stations, name),
      el('div', { class: 'grid', 'data-station-view': s.name },
        el('div', { class: 'card span-4' },
          el('h2', { text: t('station') }),
          el('div', { class: 'station-head' },
            el('div', { class: 'kpi' }, el('div', { class: 'value', text: s.name })),
            el('div', { class: 'facts' },
              el('span', null, el('span', { class: 'dot ' + (s.online ? 'on' : 'off') }), ' ', stateText),
              el('span', null, t('slots_busy'), ' ', el('b', { text: num(s.slots_busy) })),
              el('span', null, t('numbers_left'), ' ', el('b', { text: num(s.numbers_left) })),
              el('span', null, t('program'), ' ', el('b', { 'data-k': 'version', text: s.version || '–' }))))),
        kpi('pass', t('passed_today'), num(s.passes), 'passes'),
        kpi('fail', t('failed_today'), num(s.fails), 'fails'),
        kpi('', t('yield'), percent(s.yield), 'yield', t('yield_hint')),
        kpi('', t('stopped_today'), num(s.stopped), 'stopped'),
        el('section', { class: 'card span-7' }, el('h2', { text: t('units_per_hour') }), hourChart(d.hours)),
        el('section', { class: 'card span-5' }, el('h2', { text: t('failures_today') }), reasons(d.failures)),
        exportCard(stations, name),
        el('section', { class: 'card span-12' }, el('h2', { text: t('latest') }), table, older)));
    rendered('station');
  }

  function drawUnit(query, d) {
    document.getElementById('alarm').hidden = true;
    const input = el('input', { class: 'wide', name: 'q', value: query, placeholder: '1A2B', autocomplete: 'off' });
    const form = el('form', {
      class: 'form', id: 'unit-search',
      onsubmit: (e) => {
        e.preventDefault();
        const q = input.value.trim();
        if (q) location.hash = '#unit/' + encodeURIComponent(q);
      },
    }, el('label', null, t('search_label'), input), el('button', { type: 'submit', text: t('search_button') }));
    const parts = [el('section', { class: 'card span-12' }, form)];
    if (d && d.error) {
      parts.push(el('p', { class: 'message', text: t('search_bad') }));
    } else if (d) {
      const heading = d.serial === null || d.serial === undefined
        ? t('attempt_found', d.query)
        : t('unit_found', num(d.attempts.length), hex(d.serial));
      parts.push(el('section', { class: 'card span-12', id: 'unit-result' },
        el('h2', { 'data-k': 'unit-heading', text: heading }),
        d.attempts.length
          ? attemptTable(d.attempts, ['time', 'station', 'slot', 'job', 'serial', 'result', 'cause', 'image_full', 'attempt'], false)
          : el('p', { class: 'empty', text: t('no_attempts') })));
    }
    setView('unit', el('div', { class: 'grid' }, parts));
    rendered('unit');
    if (!d) input.focus();
  }

  // ---- what is on screen and when it is refreshed ---------------------------

  function parseRoute() {
    const hash = decodeURIComponent(location.hash.replace(/^#/, ''));
    const slash = hash.indexOf('/');
    const view = slash < 0 ? hash : hash.slice(0, slash);
    const arg = slash < 0 ? '' : hash.slice(slash + 1);
    return { view: ['line', 'station', 'unit'].includes(view) ? view : 'line', arg };
  }

  // One request at a time; a view asked for meanwhile is drawn right after.
  async function show(full) {
    if (state.busy) {
      state.pending = state.pending || full;
      return;
    }
    state.busy = true;
    state.pending = null;
    try {
      const { view, arg } = state.route;
      if (view === 'line') {
        if (!full && state.data && state.topAttempt !== null) {
          const live = await api('/api/live');
          const top = live.attempts && live.attempts.length ? live.attempts[0].id : null;
          if (top === state.topAttempt) return;
        }
        const started = state.prefetch;
        state.prefetch = null;
        state.data = await api('/api/line', started);
        state.lastFull = Date.now();
        if (state.route.view === 'line') drawLine(state.data);
      } else if (view === 'station') {
        if (state.paged && !full) return;
        const d = await api(arg ? '/api/station?name=' + encodeURIComponent(arg) : '/api/station');
        state.lastFull = Date.now();
        if (state.route.view === 'station' && state.route.arg === arg) drawStation(d, arg);
      } else if (view === 'unit') {
        if (!full) return;
        if (!arg) {
          drawUnit('', null);
          return;
        }
        const d = await api('/api/unit?q=' + encodeURIComponent(arg));
        if (state.route.view === 'unit' && state.route.arg === arg) drawUnit(arg, d);
      }
    } catch (e) {
      // Shown in the bar; the next tick tries again.
    } finally {
      state.busy = false;
    }
    if (state.pending !== null) show(state.pending);
  }

  function tick() {
    const age = Date.now() - state.lastFull;
    if (state.route.view === 'line') show(age >= kLineRefreshMs || state.data === null);
    else if (state.route.view === 'station') show(age >= kStationRefreshMs);
  }

  function onRoute() {
    state.route = parseRoute();
    state.data = null;
    state.paged = false;
    state.shownIds = new Set();
    state.topAttempt = null;
    show(true);
  }

  async function start() {
    state.lang = pickLanguage();
    if (parseRoute().view === 'line') {
      state.prefetch = request('/api/line');
      state.prefetch.catch(() => {});  // handled where it is awaited
    }
    const texts = await fetch('/texts.json', { credentials: 'same-origin' });
    if (texts.status === 401) {
      location.assign('/login');
      return;
    }
    state.texts = await texts.json();
    applyStatic();
    document.getElementById('lang').addEventListener('change', (e) => {
      state.lang = e.target.value;
      localStorage.setItem('lang', state.lang);
      applyStatic();
      showUpdated();
      // Drawn again in the new language from what is at hand.
      state.shownIds = new Set();
      onRoute();
    });
    window.addEventListener('hashchange', onRoute);
    onRoute();
    setInterval(tick, kLivePollMs);
  }

  document.addEventListener('DOMContentLoaded', start);
})();
