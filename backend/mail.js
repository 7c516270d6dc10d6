// The demo pages' script: the demo buttons and the settings sheet. Inside the
// shell it reports the sheet through window.__VELMORANT__.invoke and answers
// the shell's events; in a plain browser it works without them.
const shell = window.__VELMORANT__;
const invoke = (name, args) => (shell ? shell.invoke(name, args).catch(() => null) : Promise.resolve(null));

document.addEventListener('click', async (event) => {
  const button = event.target.closest('[data-action]');
  if (!button) return;
  button.disabled = true;
  await fetch(`/api/${button.dataset.action}`, { method: 'POST', headers: { 'X-Velmorant-Demo': '1' } }).catch(() => null);
  if (button.dataset.action === 'new-mail') location.reload();
});

const settings = document.getElementById('settings');
if (settings) {
  const open = () => {
    if (settings.open) return;
    settings.showModal();
    invoke('sheet_shown', { shown: true });
  };
  settings.addEventListener('close', () => invoke('sheet_shown', { shown: false }));
  document.querySelector('[data-open-settings]').addEventListener('click', open);
  window.addEventListener('velmorant-open-settings', open);
  window.addEventListener('velmorant-close-sheet', () => settings.close());
  settings.addEventListener('click', (event) => {
    const button = event.target.closest('[data-command]');
    if (button) runCommand(button.dataset.command);
  });
  showMailApp();
}

// The settings' commands: each answer or error is shown as it came.
const answer = document.querySelector('[data-command-answer]');
async function runCommand(name) {
  if (!shell) return (answer.textContent = 'Only the Velmorant app can do this.');
  try {
    const value = await shell.invoke(name, {});
    answer.textContent = `${name}: ${JSON.stringify(value)}`;
  } catch (error) {
    answer.textContent = `${name} failed: ${error}`;
  }
  if (name === 'make_mail_app_default') setTimeout(showMailApp, 1000);
}

async function showMailApp() {
  const line = document.querySelector('[data-mail-app]');
  if (!line || !shell) return;
  const state = await shell.invoke('mail_app_state', {}).catch(() => null);
  line.textContent = state === true ? 'Velmorant is your mail app.'
    : state === false ? 'Another app is your mail app.' : "Velmorant's place as your mail app is unknown.";
}

// The shell's mail menu follows what the page shows; pages without mail
// (sign-in) report no state, which leaves only the general items on.
const reader = document.querySelector('[data-mail-state]');
invoke('mail_menu_state', { state: reader ? JSON.parse(reader.dataset.mailState) : null });

// The demo has no composer: "Get New Mail" simulates new mail, and other
// actions and mailto: links are only shown.
const note = (text) => {
  const shown = document.querySelector('.note') ?? document.body.appendChild(document.createElement('p'));
  shown.className = 'note';
  shown.setAttribute('role', 'status');
  shown.textContent = text;
};
window.addEventListener('velmorant-mail', (event) => {
  const simulate = document.querySelector('[data-action="new-mail"]');
  if (event.detail === 'check' && simulate) return simulate.click();
  note(`Mail menu: ${event.detail}`);
});
window.addEventListener('velmorant-mailto', (event) => note(`New message from a link: ${event.detail}`));
