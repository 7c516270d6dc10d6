// The web process has painted the page's frame once the frame after the next
// animation frame has come; a hidden window draws no frames, so the probe
// gives up waiting after a while.
(painted) => {
  let told = false;
  const tell = () => { if (!told) { told = true; painted(); } };
  requestAnimationFrame(() => setTimeout(tell, 0));
  setTimeout(tell, 250);
}
