// The hub of the suite run: opens alpha, whose page runs the cases
// (nohub.js) and closes this hub on the way.
"use strict";
(async () => {
  document.title = "hub-signin";
  await plenwickDesktop.windows.open({ app: "alpha", search: "?role=nohub" });
})();
