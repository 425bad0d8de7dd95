// One texture: the full picture on a checkerboard (drawn on a canvas so that alpha can be
// switched off), zoom without smoothing, the record's facts, downloads, and ←/→ through the
// textures of the grid's view (the query string this page was opened with).
// The body's data-state becomes "shown" or "failed".
"use strict";

(() => {
  const { el, getJson, bytes, number, fill } = ferngate;
  const id = decodeURIComponent(location.pathname.split("/").pop());
  const view = new URLSearchParams(location.search);
  const viewSuffix = view.toString() ? `?${view}` : "";

  const canvas = document.getElementById("picture");
  const stage = document.getElementById("stage");
  const message = document.getElementById("message");
  const alpha = document.getElementById("alpha");
  let picture = null;  // the decoded ImageBitmap
  let zoom = "fit";

  document.title = `${id} · ferngate`;
  document.getElementById("title").textContent = id;
  document.getElementById("back").href = `/${viewSuffix}`;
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
  }

  function draw() {
    if (!picture) return;
    canvas.width = picture.width;
    canvas.height = picture.height;
    const context = canvas.getContext("2d");
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(picture, 0, 0);
    if (!alpha.checked) {
      const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
      for (let i = 3; i < pixels.data.length; i += 4) pixels.data[i] = 255;
      context.putImageData(pixels, 0, 0);
    }
    scale();
  }

  function scale() {
    if (!picture) return;
    let factor = Number(zoom);
    if (zoom === "fit") {
      const room = stage.getBoundingClientRect();
      factor = Math.min((room.width - 32) / picture.width, (room.height - 32) / picture.height);
      // Whole multiples keep texels square when enlarging.
      factor = factor >= 1 ? Math.max(1, Math.floor(factor)) : factor;
    }
    canvas.style.width = `${Math.max(1, Math.round(picture.width * factor))}px`;
    canvas.style.height = `${Math.max(1, Math.round(picture.height * factor))}px`;
    stage.classList.toggle("scrolls", zoom !== "fit");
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
      const response = await fetch(`/files/${id}.png`);
      if (!response.ok) {
        let text = `${response.status} ${response.statusText}`;
        try {
          text = (await response.json()).error || text;
        } catch (_) { /* not JSON */ }
        fail(`Cannot decode this texture: ${text}`);
        return;
      }
      picture = await createImageBitmap(await response.blob());
      message.hidden = true;
      canvas.hidden = false;
      draw();
      document.body.dataset.state = "shown";
    } catch (error) {
      fail(`Cannot load this texture: ${error.message}`);
    }
  }

  async function showNeighbours() {
    const query = new URLSearchParams(view);
    query.set("at", id);
    query.set("limit", "0");
    const previous = document.getElementById("previous");
    const next = document.getElementById("next");
    try {
      const place = await getJson(`/api/textures?${query}`);
      const link = (anchor, target) => {
        if (target) anchor.href = `/textures/${target}${viewSuffix}`;
        else anchor.classList.add("disabled");
      };
      link(previous, place.previous);
      link(next, place.next);
      document.getElementById("position").textContent = place.position === null
        ? "not in this view"
        : `${number.format(place.position + 1)} of ${number.format(place.total)}`;
    } catch (error) {
      previous.classList.add("disabled");
      next.classList.add("disabled");
    }
  }

  for (const button of document.querySelectorAll("[data-zoom]")) {
    button.addEventListener("click", () => {
      zoom = button.dataset.zoom;
      for (const other of document.querySelectorAll("[data-zoom]")) {
        other.setAttribute("aria-pressed", String(other === button));
      }
      scale();
    });
  }
  alpha.addEventListener("change", draw);
  window.addEventListener("resize", () => { if (zoom === "fit") scale(); });
  document.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.target.matches("input, select")) return;
    const target = { ArrowLeft: "previous", ArrowRight: "next" }[event.key];
    const link = target && document.getElementById(target);
    if (link && link.href && !link.classList.contains("disabled")) location.href = link.href;
  });

  ferngate.archiveInfo().catch(() => {});
  getJson(`/api/files/${encodeURIComponent(id)}`).then(showFacts, (error) => fail(error.message));
  showPicture();
  showNeighbours();
})();
