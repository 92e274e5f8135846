"use strict";
(async () => {
  const out = document.getElementById("info");
  const desk = window.plenwickDesktop;
  if (!desk) {
    out.textContent = "window.plenwickDesktop is not defined";
  } else {
    try {
      const info = await desk.info();
      if (info.name) document.getElementById("name").textContent = info.name;
      out.textContent = JSON.stringify(info, null, 2);
    } catch (e) {
      out.textContent = `info() failed: ${e.code}: ${e.message}`;
    }
  }
  document.title = "Brindlemoss demo — ready";
})();
