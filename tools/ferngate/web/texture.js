// One texture: the full picture on a chosen background (drawn on a canvas), zoom without
// smoothing (buttons, the mouse wheel up to 64×, drag to pan), alpha on or off, one channel at a
// time, the record's facts, downloads, ←/→ through the textures of the grid's view (the query
// string this page was opened with) and Esc back to the grid at this texture.
// The way it is shown lives in the URL's fragment (#zoom=8&alpha=off&channel=r&bg=black), so it
// stays while stepping. The body's data-state becomes "shown" or "failed"; data-picture holds
// where the picture is drawn ("left,top,scale" in CSS pixels).
"use strict";

(() => {
  const { el, getJson, bytes, number, fill } = ferngate;
  const id = decodeURIComponent(location.pathname.split("/").pop());
  const view = new URLSearchParams(location.search);
  const viewSuffix = view.toString() ? `?${view}` : "";
  const ZOOMS = [0.125, 0.25, 0.5, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64];
  const PALETTE_FORMATS = ["P8", "Index16"];

  const canvas = document.getElementById("picture");
  const stage = document.getElementById("stage");
  const message = document.getElementById("message");
  const alpha = document.getElementById("alpha");
  const channel = document.getElementById("channel");
  const background = document.getElementById("background");
  const zoomLevel = document.getElementById("zoom-level");

  // The way the picture is shown, read from and written to the fragment.
  const shown = (() => {
    const from = new URLSearchParams(location.hash.slice(1));
    const zoom = from.get("zoom");
    return {
      zoom: zoom === null || zoom === "fit" || !(Number(zoom) > 0) ? "fit" : Number(zoom),
      alpha: from.get("alpha") !== "off",
      channel: ["r", "g", "b", "a"].includes(from.get("channel")) ? from.get("channel") : "rgba",
      background: ["black", "white"].includes(from.get("bg")) ? from.get("bg") : "checker",
    };
  })();
  function fragment() {
    const out = new URLSearchParams();
    if (shown.zoom !== "fit") out.set("zoom", String(shown.zoom));
    if (!shown.alpha) out.set("alpha", "off");
    if (shown.channel !== "rgba") out.set("channel", shown.channel);
    if (shown.background !== "checker") out.set("bg", shown.background);
    return out.toString() ? `#${out}` : "";
  }

  let picture = null;  // the PNG as decoded
  let opaque = null;   // the same with every pixel opaque: its colours exactly as stored
  let neighbours = {};

  document.title = `${id} · ferngate`;
  document.getElementById("title").textContent = id;
  const back = document.getElementById("back");
  back.href = `/${viewSuffix}#at=${id}`;
  const downloads = {
    "download-png": [`/files/${id}.png`, `${id}.png`],
    "download-dds": [`/files/${id}.dds`, `${id}.dds`],
    "download-raw": [`/files/${id}/raw`, `${id}.bin`],
  };
  for (const [name, [href, file]] of Object.entries(downloads)) {
    const link = document.getElementById(name);
    link.href = href;
    link.download = file;
  }
  function disableImageDownloads(why) {
    for (const name of ["download-png", "download-dds"]) {
      const link = document.getElementById(name);
      link.removeAttribute("href");
      link.classList.add("disabled");
      link.setAttribute("aria-disabled", "true");
      link.title = why;
    }
  }

  document.getElementById("copy-id").addEventListener("click", async (event) => {
    const button = event.currentTarget;
    try {
      await navigator.clipboard.writeText(id);
      button.textContent = "Copied";
    } catch (_) {
      button.textContent = "Cannot copy";
    }
    setTimeout(() => { button.textContent = "Copy ID"; }, 1500);
  });

  function fact(name, value) {
    return [el("dt", { text: name }), el("dd", { text: value })];
  }

  function showFacts(facts) {
    const rows = [
      fact("ID", facts.id),
      fact("Format", facts.format_raw === undefined ? facts.format
        : `${facts.format} (raw ${facts.format_raw}, 0x${facts.format_raw.toString(16).toUpperCase()})`),
    ];
    if (facts.width !== undefined) {
      rows.push(fact("Size", `${facts.width} × ${facts.height} pixels`));
      rows.push(fact("Data length", bytes(facts.length)));
      rows.push(fact("Palette ID", facts.palette_id || "none"));
    }
    rows.push(fact("Stored size", bytes(facts.stored_size)));
    rows.push(fact("Decompressed size", bytes(facts.decompressed_size)));
    rows.push(fact("Compressed", facts.compressed ? "yes" : "no"));
    if (facts.error) rows.push(fact("Error", facts.error));
    fill(document.getElementById("facts"), ...rows.flat());
    document.getElementById("palette-note").hidden = !PALETTE_FORMATS.includes(facts.format);
    if (facts.error) disableImageDownloads(`Cannot be decoded: ${facts.error}`);
  }

  async function bitmap(url) {
    const response = await fetch(url);
    if (!response.ok) {
      let text = `${response.status} ${response.statusText}`;
      try {
        text = (await response.json()).error || text;
      } catch (_) { /* not JSON */ }
      throw new Error(text);
    }
    return createImageBitmap(await response.blob(),
      { premultiplyAlpha: "none", colorSpaceConversion: "none" });
  }

  // The pixels of `image` as drawn on the canvas.
  function pixelsOf(image, context) {
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0);
    return context.getImageData(0, 0, canvas.width, canvas.height);
  }

  async function draw() {
    if (!picture) return;
    const needsOpaque = !shown.alpha || ["r", "g", "b"].includes(shown.channel);
    if (needsOpaque && !opaque) {
      try {
        opaque = await bitmap(`/files/${id}.png?alpha=off`);
      } catch (error) {
        fail(`Cannot load this texture: ${error.message}`);
        return;
      }
    }
    canvas.width = picture.width;
    canvas.height = picture.height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.imageSmoothingEnabled = false;
    // A channel is drawn as grey; alpha read from the picture (the canvas keeps it exactly),
    // colours from the opaque one (a canvas loses the colour of a transparent pixel).
    if (shown.channel !== "rgba") {
      const source = pixelsOf(shown.channel === "a" ? picture : opaque, context);
      const offset = { r: 0, g: 1, b: 2, a: 3 }[shown.channel];
      const data = source.data;
      for (let i = 0; i < data.length; i += 4) {
        const value = data[i + offset];
        data[i] = value;
        data[i + 1] = value;
        data[i + 2] = value;
        data[i + 3] = 255;
      }
      context.putImageData(source, 0, 0);
    } else {
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.drawImage(shown.alpha ? picture : opaque, 0, 0);
    }
    const seeThrough = shown.channel === "rgba" && shown.alpha;
    canvas.classList.toggle("checker", seeThrough && shown.background === "checker");
    canvas.style.background = seeThrough && shown.background !== "checker" ? shown.background : "";
    stage.classList.toggle("bg-black", shown.background === "black");
    stage.classList.toggle("bg-white", shown.background === "white");
    scale();
  }

  function fitFactor() {
    const room = stage.getBoundingClientRect();
    const factor = Math.min((room.width - 32) / picture.width, (room.height - 32) / picture.height);
    // Whole multiples keep texels square when enlarging.
    return factor >= 1 ? Math.max(1, Math.floor(factor)) : factor;
  }

  function factorNow() {
    return shown.zoom === "fit" ? fitFactor() : shown.zoom;
  }

  function scale() {
    if (!picture) return;
    const factor = factorNow();
    canvas.style.width = `${Math.max(1, Math.round(picture.width * factor))}px`;
    canvas.style.height = `${Math.max(1, Math.round(picture.height * factor))}px`;
    stage.classList.toggle("scrolls", shown.zoom !== "fit");
    zoomLevel.textContent = `${Math.round(factor * 100) / 100}×`;
    for (const button of document.querySelectorAll("[data-zoom]")) {
      button.setAttribute("aria-pressed", String(button.dataset.zoom === String(shown.zoom)));
    }
    const rect = canvas.getBoundingClientRect();
    document.body.dataset.picture = `${rect.left + window.scrollX},${rect.top + window.scrollY},${factor}`;
  }

  function remember() {
    history.replaceState(null, "", `${location.pathname}${location.search}${fragment()}`);
    linkNeighbours();
  }

  function setZoom(zoom, around) {
    const before = picture ? factorNow() : 1;
    shown.zoom = zoom;
    scale();
    // Keep the point under the pointer where it was.
    if (around && picture && zoom !== "fit") {
      const ratio = factorNow() / before;
      const room = stage.getBoundingClientRect();
      const x = around.clientX - room.left + stage.scrollLeft;
      const y = around.clientY - room.top + stage.scrollTop;
      stage.scrollLeft = x * ratio - (around.clientX - room.left);
      stage.scrollTop = y * ratio - (around.clientY - room.top);
    }
    remember();
  }

  function stepZoom(direction, around) {
    const now = factorNow();
    const next = direction > 0 ? ZOOMS.find((z) => z > now + 1e-9) : [...ZOOMS].reverse().find((z) => z < now - 1e-9);
    if (next !== undefined) setZoom(next, around);
  }

  function fail(text) {
    canvas.hidden = true;
    message.hidden = false;
    message.textContent = text;
    message.classList.add("error");
    document.body.dataset.state = "failed";
  }

  async function showPicture() {
    try {
      picture = await bitmap(`/files/${id}.png`);
    } catch (error) {
      fail(`Cannot decode this texture: ${error.message}`);
      disableImageDownloads(`Cannot be decoded: ${error.message}`);
      return;
    }
    message.hidden = true;
    canvas.hidden = false;
    await draw();
    if (document.body.dataset.state !== "failed") document.body.dataset.state = "shown";
  }

  function linkNeighbours() {
    for (const name of ["previous", "next"]) {
      const anchor = document.getElementById(name);
      const target = neighbours[name];
      if (target) anchor.href = `/textures/${target}${viewSuffix}${fragment()}`;
      else {
        anchor.removeAttribute("href");
        anchor.classList.add("disabled");
        anchor.setAttribute("aria-disabled", "true");
      }
    }
  }

  async function showNeighbours() {
    const query = new URLSearchParams(view);
    query.set("at", id);
    query.set("limit", "0");
    try {
      const place = await getJson(`/api/textures?${query}`);
      neighbours = { previous: place.previous, next: place.next };
      document.getElementById("position").textContent = place.position === null
        ? "not in this view"
        : `${number.format(place.position + 1)} of ${number.format(place.total)}`;
    } catch (error) {
      neighbours = {};
    }
    linkNeighbours();
  }

  for (const button of document.querySelectorAll("[data-zoom]")) {
    button.addEventListener("click", () => setZoom(button.dataset.zoom === "fit" ? "fit" : Number(button.dataset.zoom)));
  }
  alpha.checked = shown.alpha;
  channel.value = shown.channel;
  background.value = shown.background;
  alpha.addEventListener("change", () => { shown.alpha = alpha.checked; remember(); draw(); });
  channel.addEventListener("change", () => { shown.channel = channel.value; remember(); draw(); });
  background.addEventListener("change", () => { shown.background = background.value; remember(); draw(); });
  // The stage changes size with the window, and moves as the toolbar fills in and wraps.
  const resized = new ResizeObserver(() => scale());
  resized.observe(stage);
  resized.observe(document.querySelector(".toolbar"));

  stage.addEventListener("wheel", (event) => {
    if (!picture || event.deltaY === 0) return;
    event.preventDefault();
    stepZoom(event.deltaY < 0 ? 1 : -1, event);
  }, { passive: false });
  let drag = null;
  stage.addEventListener("pointerdown", (event) => {
    if (shown.zoom === "fit" || event.button !== 0) return;
    drag = { x: event.clientX, y: event.clientY, left: stage.scrollLeft, top: stage.scrollTop };
    stage.setPointerCapture(event.pointerId);
    stage.classList.add("dragging");
  });
  stage.addEventListener("pointermove", (event) => {
    if (!drag) return;
    stage.scrollLeft = drag.left - (event.clientX - drag.x);
    stage.scrollTop = drag.top - (event.clientY - drag.y);
  });
  const endDrag = () => { drag = null; stage.classList.remove("dragging"); };
  stage.addEventListener("pointerup", endDrag);
  stage.addEventListener("pointercancel", endDrag);

  const jump = document.getElementById("jump");
  jump.addEventListener("submit", (event) => {
    event.preventDefault();
    const wanted = jump.elements.id.value.trim().replace(/^0x/i, "").toUpperCase();
    if (/^[0-9A-F]{1,8}$/.test(wanted)) {
      location.href = `/textures/${wanted.padStart(8, "0")}${viewSuffix}${fragment()}`;
    } else {
      jump.elements.id.setCustomValidity("IDs are up to eight hexadecimal digits, e.g. 06000103");
      jump.elements.id.reportValidity();
    }
  });
  jump.elements.id.addEventListener("input", () => jump.elements.id.setCustomValidity(""));

  // Keys work wherever the focus is, except while typing in a text box.
  document.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.target.matches("input[type=text], input:not([type]), textarea")) return;
    if (event.key === "Escape") {
      location.href = back.href;
      return;
    }
    if (event.key === "+" || event.key === "=") stepZoom(1);
    else if (event.key === "-") stepZoom(-1);
    else if (event.key === "0") setZoom("fit");
    else if (event.key === "1") setZoom(1);
    const target = { ArrowLeft: "previous", ArrowRight: "next" }[event.key];
    if (!target) return;
    event.preventDefault();
    const link = document.getElementById(target);
    if (link.href && !link.classList.contains("disabled")) location.href = link.href;
  });

  ferngate.archiveInfo().catch(() => {});
  getJson(`/api/files/${encodeURIComponent(id)}`).then(showFacts, (error) => fail(error.message));
  showPicture();
  showNeighbours();
})();
