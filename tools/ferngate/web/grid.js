// The grid: thumbnails of the textures the filters select, loaded as they scroll into view.
// The filters live in the URL's query (the API's own parameters), so a view can be bookmarked.
// The body's data-requested, data-loaded, data-failed and data-broken count the thumbnails
// asked for, shown, refused by the decoder (the tile says why), and lost otherwise.
"use strict";

(() => {
  const { el, getJson, number, fill } = ferngate;
  const PAGE = 200;
  const THUMB = 128;
  const SIDES = [1, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096];
  const FIELDS = ["top", "id", "min_side", "max_side", "sort", "order"];

  const form = document.getElementById("filters");
  const grid = document.getElementById("grid");
  const summary = document.getElementById("summary");
  const formatFilter = document.getElementById("format-filter");
  const sentinel = document.getElementById("sentinel");

  const counts = { requested: 0, loaded: 0, failed: 0, broken: 0 };
  function count(name) {
    counts[name] += 1;
    document.body.dataset[name] = String(counts[name]);
  }

  for (const side of SIDES) {
    form.elements.min_side.append(el("option", { value: side, text: `${side} px` }));
    form.elements.max_side.append(el("option", { value: side, text: `${side} px` }));
  }

  // The view as the URL says it: the query string without empty or unknown parameters.
  function viewFromUrl() {
    const from = new URLSearchParams(location.search);
    const view = new URLSearchParams();
    for (const name of ["format", ...FIELDS]) {
      const value = from.get(name);
      if (value) view.set(name, value);
    }
    return view;
  }

  function viewFromForm() {
    const view = new URLSearchParams();
    const formats = [...formatFilter.querySelectorAll("input:checked")].map((box) => box.value);
    if (formats.length) view.set("format", formats.join(","));
    for (const name of FIELDS) {
      const value = form.elements[name].value.trim();
      if (value && !(name === "sort" && value === "id") && !(name === "order" && value === "asc")) {
        view.set(name, value);
      }
    }
    return view;
  }

  function showViewInForm(view) {
    for (const name of FIELDS) form.elements[name].value = view.get(name) || "";
    if (!form.elements.sort.value) form.elements.sort.value = "id";
    if (!form.elements.order.value) form.elements.order.value = "asc";
  }

  function showFormats(formatCounts, view) {
    const chosen = new Set((view.get("format") || "").split(",").filter(Boolean));
    const boxes = Object.entries(formatCounts).map(([name, total]) =>
      el("label", { class: "format-choice" },
        el("input", { type: "checkbox", value: name, checked: chosen.has(name) }),
        ` ${name} `, el("span", { class: "count", text: number.format(total) })));
    fill(formatFilter, el("legend", { text: "Format" }), ...boxes);
  }

  // Thumbnails are asked for once their tile comes near the viewport.
  const imageObserver = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      imageObserver.unobserve(entry.target);
      const image = entry.target;
      image.src = image.dataset.src;
      count("requested");
    }
  }, { rootMargin: "300px" });

  function markFailed(tile, message) {
    tile.classList.add("failed");
    const box = tile.querySelector(".thumb");
    fill(box, el("span", { class: "failure", title: message, text: message }));
    tile.title = `Cannot decode: ${message}`;
    count("failed");
  }

  function tile(texture, view) {
    const link = el("a", {
      class: "tile",
      href: `/textures/${texture.id}${view.toString() ? `?${view}` : ""}`,
      dataset: { id: texture.id },
    });
    const box = el("div", { class: "thumb checker" });
    const size = texture.error ? "" : `${texture.width}×${texture.height}`;
    link.append(box, el("div", { class: "caption" },
      el("span", { class: "id", text: texture.id }),
      el("span", { class: "meta", text: [texture.format, size].filter(Boolean).join(" · ") })));
    if (texture.error) {
      markFailed(link, texture.error);
      return link;
    }
    const url = `/files/${texture.id}.png?size=${THUMB}`;
    const image = el("img", { alt: `texture ${texture.id}`, dataset: { src: url }, decoding: "async" });
    image.addEventListener("load", () => {
      // Small textures are shown enlarged by a whole factor, texels kept sharp.
      const factor = Math.floor(THUMB / Math.max(image.naturalWidth, image.naturalHeight));
      if (factor >= 2) {
        image.style.width = `${image.naturalWidth * factor}px`;
        image.style.height = `${image.naturalHeight * factor}px`;
        image.classList.add("enlarged");
      }
      count("loaded");
    }, { once: true });
    image.addEventListener("error", async () => {
      // The server sends the decoder's message as JSON when it cannot make the image.
      try {
        await getJson(url);
        count("broken");
        link.classList.add("broken");
      } catch (error) {
        markFailed(link, error.message);
      }
    }, { once: true });
    box.append(image);
    imageObserver.observe(image);
    return link;
  }

  let generation = 0;
  let nextOffset = 0;
  let total = 0;
  let loading = false;

  async function loadPage(view, current) {
    if (loading || (nextOffset > 0 && nextOffset >= total)) return;
    loading = true;
    const query = new URLSearchParams(view);
    query.set("offset", nextOffset);
    query.set("limit", PAGE);
    try {
      const page = await getJson(`/api/textures?${query}`);
      if (current !== generation) return;
      if (nextOffset === 0) {
        total = page.total;
        showFormats(page.format_counts, view);
        const noun = page.total === 1 ? "texture" : "textures";
        const where = view.toString() ? `${page.total === 1 ? "matches" : "match"} these filters`
          : "in this archive";
        summary.textContent = `${number.format(page.total)} ${noun} ${where}`;
      }
      grid.append(...page.textures.map((texture) => tile(texture, view)));
      nextOffset += page.textures.length;
      document.body.dataset.listed = String(nextOffset);
    } catch (error) {
      if (current === generation) summary.textContent = `Cannot list the textures: ${error.message}`;
    } finally {
      loading = false;
    }
    if (current === generation && nextOffset < total && nearEnd()) loadPage(view, current);
  }

  function nearEnd() {
    return sentinel.getBoundingClientRect().top < window.innerHeight + 600;
  }

  let view = viewFromUrl();
  function start() {
    generation += 1;
    nextOffset = 0;
    total = 0;
    loading = false;
    fill(grid);
    showViewInForm(view);
    loadPage(view, generation);
  }

  new IntersectionObserver((entries) => {
    if (entries.some((entry) => entry.isIntersecting)) loadPage(view, generation);
  }, { rootMargin: "600px" }).observe(sentinel);

  function applyForm() {
    view = viewFromForm();
    const search = view.toString();
    history.pushState(null, "", search ? `/?${search}` : "/");
    start();
  }

  form.addEventListener("change", applyForm);
  let typing = null;
  form.elements.id.addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(applyForm, 300);
  });
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    applyForm();
  });
  document.getElementById("reset").addEventListener("click", () => {
    for (const box of formatFilter.querySelectorAll("input")) box.checked = false;
    for (const name of FIELDS) form.elements[name].value = "";
    applyForm();
  });
  window.addEventListener("popstate", () => {
    view = viewFromUrl();
    start();
  });

  ferngate.archiveInfo().catch(() => {});
  start();
})();
