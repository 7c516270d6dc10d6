// Loads the page again, once its caches are gone.
() => {
  location.reload();
}
