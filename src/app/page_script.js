// The script the shell injects into every page of the main window (top
// frame only), before the page's own scripts run.
(() => {
  Object.defineProperty(window, 'velmorantApp', { value: true });

  const BAR = 32;
  const CONTROLS = 'a, button, input, select, textarea, label, summary, [contenteditable], ' +
    '[role="button"], [role="link"], [role="tab"], [tabindex]:not([tabindex="-1"])';
  let wall = '';

  const invoke = (cmd, args) => {
    const bridge = window.__VELMORANT__;
    if (bridge) bridge.invoke(cmd, args).catch(() => {});
  };

  const isHandle = (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element)) return false;
    if (event.clientY >= BAR && !target.closest('[data-window-handle]')) return false;
    if (target.closest(CONTROLS)) return false;
    return getComputedStyle(target).cursor !== 'pointer';
  };

  document.addEventListener('mousedown', (event) => {
    if (event.detail !== 1 || !isHandle(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    invoke('plugin:window|start_dragging');
  }, true);

  document.addEventListener('mouseup', (event) => {
    if (event.detail === 2 && isHandle(event)) invoke('plugin:window|internal_toggle_maximize');
  }, true);

  // The typed reading spares the web process the style declaration's
  // script bindings, a megabyte and more; both give "rgb(r, g, b)".
  const background = (element) => element.computedStyleMap
    ? String(element.computedStyleMap().get('background-color'))
    : getComputedStyle(element).backgroundColor;

  const paint = () => {
    const html = background(document.documentElement);
    const body = document.body ? background(document.body) : '';
    const colour = [html, body].find((text) => text.startsWith('rgb('));
    if (!colour || colour === wall) return;
    wall = colour;
    invoke('plugin:window|set_background_color', { value: colour.match(/\d+/g).map(Number) });
  };

  new MutationObserver(paint).observe(document, {
    subtree: true, attributes: true, attributeFilter: ['data-theme', 'data-wall'],
  });
  document.addEventListener('DOMContentLoaded', paint);
  window.addEventListener('load', paint);
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    wall = '';
    setTimeout(paint, 100);
  });

  const leavesPage = (href) => {
    try {
      return new URL(href, location.href).origin !== location.origin;
    } catch {
      return false;
    }
  };

  // The top document says where it goes before it goes: on the user's act
  // in the top document, the window lets a navigation leave only when the
  // top document announced it (no frame of another origin reaches it).
  const go = (href) => {
    document.dispatchEvent(new CustomEvent('velmorant-leave', { detail: href }));
    location.href = href;
  };

  document.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    if (link.target !== '_blank' && !leavesPage(link.getAttribute('href'))) return;
    event.preventDefault();
    if (['http:', 'https:', 'mailto:'].includes(link.protocol)) go(link.href);
  }, true);

  window.open = function (address) {
    if (address) go(new URL(address, location.href).href);
    return null;
  };
})();
