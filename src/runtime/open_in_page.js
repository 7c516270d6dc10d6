// Dispatches the cancelable event `name` with `detail` on the page's
// window and, unless a listener cancels it, moves the page to `path`; the
// shell calls it with JSON literals.
(name, detail, path) => {
  if (dispatchEvent(new CustomEvent(name, { detail, cancelable: true }))) location.assign(path);
}
