// Dispatches the event `name` on the page's window, with `detail` (null
// when it is left out); the shell calls it with JSON literals.
(name, detail) => {
  dispatchEvent(new CustomEvent(name, { detail }));
}
