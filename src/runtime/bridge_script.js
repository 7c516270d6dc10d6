// The page's way into the runtime: one promise per call, settled once.
// Requests leave as "velmorant-bridge-request" events on the top document
// (detail: {id, body} as JSON text); the platform's transport takes each
// by cancelling its event and answers with a "velmorant-bridge-answer"
// event (detail: {id, text}, the text being the runtime's JSON answer).
(() => {
  if (window.__VELMORANT__) return;
  const pending = new Map();
  let last = 0;
  document.addEventListener('velmorant-bridge-answer', (event) => {
    let answer;
    try { answer = JSON.parse(event.detail); } catch (error) { return; }
    const call = answer && pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    let reply;
    try {
      reply = JSON.parse(answer.text);
    } catch (error) {
      call.reject('the bridge sent an unreadable answer');
      return;
    }
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.error);
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      reject(String(error));
      return;
    }
    const id = ++last;
    pending.set(id, { resolve, reject });
    const detail = JSON.stringify({ id, body });
    const request = new CustomEvent('velmorant-bridge-request', { detail, cancelable: true });
    if (document.dispatchEvent(request)) {
      pending.delete(id);
      reject('the bridge is not available here');
    }
  });
  Object.defineProperty(window, '__VELMORANT__', { value: Object.freeze({ invoke }) });
})();
