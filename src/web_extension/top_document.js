// Called with the host object once per top document, before the page's own
// scripts run. The relay takes the requests of the runtime's bridge script
// ("velmorant-bridge-request", detail {id, body} as JSON text), acknowledges
// each by cancelling its event, and answers with "velmorant-bridge-answer"
// (detail {id, text}). Capturing on the window sees the user's act before the
// page's own listeners can navigate; a frame's events stay in the frame's
// document, and moving the focus into a frame blurs the top window. The page
// script announces where the top document goes ("velmorant-leave").
(host) => {
  const answer = (id, text) => document.dispatchEvent(
    new CustomEvent('velmorant-bridge-answer', { detail: JSON.stringify({ id, text }) }));
  document.addEventListener('velmorant-bridge-request', (event) => {
    let request;
    try { request = JSON.parse(event.detail); } catch (error) { return; }
    if (!request || typeof request.body !== 'string') return;
    event.preventDefault();
    new Promise((done) => host.post(location.href, request.body, done)).then((text) => answer(request.id, text));
  });
  // Only the user's own clicks count (a link activated with Enter
  // included); a page's el.click() or dispatched event is not trusted.
  for (const type of ['click', 'auxclick']) {
    addEventListener(type, (event) => { if (event.isTrusted) host.act(true); }, true);
  }
  document.addEventListener('velmorant-leave', (event) => {
    if (typeof event.detail === 'string') host.leaving(event.detail);
  });
  addEventListener('blur', (event) => { if (event.target === window) host.act(false); }, true);
}
