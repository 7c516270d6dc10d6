"use strict";

// The shell loads this page with `error` set when the backend failed, and
// with `page` too when only one page could not be shown.
(() => {
  const query = new URLSearchParams(location.search);
  const error = query.get("error");
  if (!error) return;
  if (query.has("page")) document.getElementById("heading").textContent = "Velmorant could not show this page";
  document.getElementById("why").textContent = error;
  document.getElementById("starting").hidden = true;
  document.getElementById("failed").hidden = false;
})();
