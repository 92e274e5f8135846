"use strict";
// Reports, through document.title (and so the window title), the files the
// shell handed this page: those of launchFiles() and every batch pushed
// through onOpenFiles afterwards. Tests read the title with xdotool.
(async () => {
  const state = { ready: false, launch: [], opened: [] };
  const report = () => { document.title = "probe " + JSON.stringify(state); };
  const desk = window.plenwickDesktop;
  if (!desk) {
    state.error = "no bridge";
    report();
    return;
  }
  try {
    state.launch = await desk.launchFiles();
  } catch (e) {
    state.error = String(e && e.message || e);
  }
  desk.onOpenFiles((paths) => {
    state.opened.push(paths);
    report();
  });
  state.ready = true;
  report();
})();
