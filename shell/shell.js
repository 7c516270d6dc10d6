"use strict";

// The shell loads this page with `error` set when the backend failed.
(() => {
  const error = new URLSearchParams(location.search).get("error");
  if (!error) return;
  document.getElementById("why").textContent = error;
  document.getElementById("starting").hidden = true;
  document.getElementById("failed").hidden = false;
})();
