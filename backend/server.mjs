// The demo backend: a small mail web interface on 127.0.0.1 for trying the
// shell out. It tells the shell what happens on standard output, one JSON
// message per line, and stops when its standard input (the shell's lifeline)
// closes. Node 20, no dependencies.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';

const here = new URL('.', import.meta.url);
const session = randomBytes(18).toString('hex');

const projects = [
  { id: 7, name: 'Harbour launch', colour: '#2f7d6d' },
  { id: 12, name: 'Quarterly report', colour: '#7c5cd6' },
];

const mails = [
  { id: 101, from: 'Ines Halvorsen', address: 'ines@halvorsen.test', person: true, colour: '#d9822b', project: null,
    subject: 'Lunch on Thursday?', unread: true, time: '09:12',
    body: 'Hi! The new place by the harbour opens this week. Thursday at noon? I can book a table for three.' },
  { id: 102, from: 'Harbour Builds', address: 'builds@harbour.test', person: false, colour: '#3a7bd5', project: 7,
    subject: 'Build 482 passed', unread: true, time: '08:47',
    body: 'All 1,204 checks passed on main. The release candidate is ready for review.' },
  { id: 103, from: 'Tomas Reyes', address: 'tomas@reyes.test', person: true, colour: '#c2410c', project: 12,
    subject: 'Draft of the quarterly report', unread: false, time: 'Yesterday',
    body: 'Here is the first draft. The numbers for March are still missing; I will add them tomorrow.' },
];

const arrivals = [
  { from: 'Mara Lindqvist', address: 'mara@lindqvist.test', person: true, colour: '#be185d', project: null,
    subject: 'Photos from the weekend', body: 'They came out better than I thought. The one on the pier is my favourite.' },
  { from: 'Harbour Builds', address: 'builds@harbour.test', person: false, colour: '#3a7bd5', project: 7,
    subject: 'Deploy to staging finished', body: 'Version 2.4.0 runs on staging. Smoke tests are green.' },
  { from: 'Tomas Reyes', address: 'tomas@reyes.test', person: true, colour: '#c2410c', project: 12,
    subject: 'March numbers are in', body: 'I added the March numbers. Revenue is up 8% on February.' },
];
let nextId = 104;

// --- the shell's protocol ---

const tell = (message) => process.stdout.write(JSON.stringify(message) + '\n');
const unreadCount = () => mails.filter((mail) => mail.unread).length;
const initials = (name) => name.split(/\s+/).map((word) => word[0]).join('').slice(0, 2).toUpperCase();

function news(mail) {
  return {
    project: mail.project, message: mail.id, title: mail.from, icon: initials(mail.from), person: mail.person,
    colour: mail.colour, line: mail.subject, from: mail.address, about: mail.body, count: unreadCount(), open: 'Open',
  };
}

function arrive() {
  const template = arrivals[(nextId - 104) % arrivals.length];
  const mail = { ...template, id: nextId++, unread: true, time: 'Just now' };
  mails.unshift(mail);
  tell({ velmorant: 'placed', ...news(mail) });
  tell({ velmorant: 'notify', ...news(mail) });
  tell({ velmorant: 'unread', count: unreadCount() });
}

// --- pages ---

const escape = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function page(title, body, bodyClass = '') {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>${escape(title)}</title><link rel="stylesheet" href="/mail.css"><script src="/mail.js" defer></script></head>
<body class="${bodyClass}">${body}</body></html>`;
}

function signInPage() {
  return page('Sign in · Velmorant Mail', `
<main class="sign-in">
  <form method="post" action="/sign-in" class="card">
    <div class="mark">V</div>
    <h1>Sign in to Velmorant Mail</h1>
    <p class="quiet">This demo accepts any address and password.</p>
    <label>Email<input name="email" type="email" value="you@velmorant.test" autocomplete="username" required></label>
    <label>Password<input name="password" type="password" value="demo" autocomplete="current-password" required></label>
    <button class="primary" type="submit">Sign in</button>
  </form>
</main>`, 'centred');
}

function avatar(mail) {
  const shape = mail.person ? 'round' : 'square';
  return `<span class="avatar ${shape}" style="background:${escape(mail.colour)}">${escape(initials(mail.from))}</span>`;
}

function mailPage(query) {
  const pin = query.has('pin') ? Number(query.get('pin')) : null;
  const listed = pin === null ? mails : mails.filter((mail) => mail.project === pin);
  const chosen = mails.find((mail) => mail.id === Number(query.get('mail'))) ?? listed[0];
  if (chosen && chosen.unread && query.get('view') === 'mail') {
    chosen.unread = false;
    tell({ velmorant: 'unread', count: unreadCount() });
  }
  const project = projects.find((p) => p.id === pin);
  const folder = (href, label, count, active) =>
    `<a class="folder${active ? ' active' : ''}" href="${href}"><span>${label}</span>${count ? `<b>${count}</b>` : ''}</a>`;
  const row = (mail) => `
    <a class="row${mail.unread ? ' unread' : ''}${mail === chosen ? ' chosen' : ''}" href="/?view=mail&mail=${mail.id}">
      ${avatar(mail)}
      <span class="who">${escape(mail.from)}</span><time>${escape(mail.time)}</time>
      <span class="subject">${escape(mail.subject)}</span>
    </a>`;
  // What the shell's mail menu may offer while this page shows.
  const menuState = {
    chosen: Boolean(chosen), answer: Boolean(chosen), unread: Boolean(chosen?.unread), flagged: false,
    readAll: listed.some((mail) => mail.unread), open: Boolean(chosen), junk: false,
  };
  const reading = chosen ? `
    <article>
      <header>${avatar(chosen)}<div><h2>${escape(chosen.subject)}</h2>
        <p class="quiet">${escape(chosen.from)} &lt;${escape(chosen.address)}&gt; · ${escape(chosen.time)}</p></div></header>
      <p>${escape(chosen.body)}</p>
    </article>` : '<p class="empty">Nothing here.</p>';

  return page(project ? `${project.name} · Velmorant Mail` : 'Inbox · Velmorant Mail', `
<div class="app">
  <nav class="sidebar">
    <div class="brand"><span class="mark small">V</span>Velmorant Mail</div>
    ${folder('/', 'Inbox', unreadCount(), pin === null)}
    <h3>Projects</h3>
    ${projects.map((p) => folder(`/?pin=${p.id}`, `<i style="background:${p.colour}"></i>${escape(p.name)}`,
      mails.filter((m) => m.project === p.id && m.unread).length, p.id === pin)).join('')}
    <div class="demo">
      <h3>Demo</h3>
      <button data-action="new-mail" class="primary">Simulate new mail</button>
      <button data-action="fail">Make the backend fail</button>
      <button data-action="quit">Stop the backend</button>
      <button data-open-settings>Settings…</button>
    </div>
  </nav>
  <section class="list">
    <h1>${project ? escape(project.name) : 'Inbox'}</h1>
    ${listed.map(row).join('') || '<p class="empty">No mail.</p>'}
  </section>
  <section class="reader" data-mail-state="${escape(JSON.stringify(menuState))}">${reading}</section>
</div>
<dialog id="settings">
  <form method="dialog">
    <h2>Settings</h2>
    <p class="quiet">Signed in as you@velmorant.test</p>
    <label class="check"><input type="checkbox" checked> Show new mail at the top of the screen</label>
    <label class="check"><input type="checkbox" checked> Notify me about new mail</label>
    <h3>On this computer</h3>
    <p class="quiet" data-mail-app>Velmorant's place as your mail app is unknown.</p>
    <div class="commands">
      <button type="button" data-command="make_mail_app_default">Make Velmorant my mail app</button>
      <button type="button" data-command="ask_notifications">Allow notifications</button>
      <button type="button" data-command="open_notification_settings">Notification settings…</button>
      <button type="button" data-command="print_mail">Print this page</button>
      <button type="button" data-command="clear_app_cache">Clear cached pages</button>
    </div>
    <p class="quiet" data-command-answer role="status"></p>
    <div class="buttons"><button class="primary" value="done">Done</button></div>
  </form>
</dialog>`);
}

// --- server ---

const signedIn = (request) => (request.headers.cookie ?? '').split(/;\s*/).includes(`session=${session}`);

const security = {
  'Content-Security-Policy': "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:",
  'X-Content-Type-Options': 'nosniff',
  'Cache-Control': 'no-store',
};

function send(response, status, type, body, headers = {}) {
  response.writeHead(status, { 'Content-Type': type, ...security, ...headers });
  response.end(body);
}

const redirect = (response, location, headers = {}) => send(response, 303, 'text/plain', '', { Location: location, ...headers });

const statics = { '/mail.css': 'text/css; charset=utf-8', '/mail.js': 'text/javascript; charset=utf-8' };

// The page's demo buttons. A custom header keeps other sites' forms out.
const actions = {
  'new-mail': () => arrive(),
  fail: () => {
    tell({ velmorant: 'failed', error: 'The demo backend was asked to fail.' });
    setImmediate(() => process.exit(1));
  },
  quit: () => setImmediate(() => process.exit(0)),
};

async function serve(request, response) {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (request.method === 'GET' && statics[url.pathname]) {
    return send(response, 200, statics[url.pathname], await readFile(new URL(url.pathname.slice(1), here)));
  }
  if (url.pathname === '/sign-in') {
    if (request.method === 'POST') {
      request.resume();
      return redirect(response, '/', { 'Set-Cookie': `session=${session}; Path=/; HttpOnly; SameSite=Strict` });
    }
    return send(response, 200, 'text/html; charset=utf-8', signInPage());
  }
  if (!signedIn(request)) return redirect(response, '/sign-in');
  if (request.method === 'GET' && url.pathname === '/') {
    return send(response, 200, 'text/html; charset=utf-8', mailPage(url.searchParams));
  }
  const action = url.pathname.startsWith('/api/') && actions[url.pathname.slice(5)];
  if (request.method === 'POST' && action && request.headers['x-velmorant-demo'] === '1') {
    send(response, 200, 'application/json', '{}');
    return action();
  }
  send(response, 404, 'text/plain; charset=utf-8', 'Not found');
}

const server = createServer((request, response) => {
  serve(request, response).catch((error) => {
    console.error(`demo backend: ${error.message}`);
    if (!response.headersSent) send(response, 500, 'text/plain; charset=utf-8', 'Something went wrong');
  });
});

server.listen(0, '127.0.0.1', () => {
  const origin = `http://127.0.0.1:${server.address().port}`;
  tell({ velmorant: 'ready', origin, signIn: `${origin}/sign-in` });
  tell({ velmorant: 'unread', count: unreadCount() });
});

if (process.env.VELMORANT_LIFELINE === '1') {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}
