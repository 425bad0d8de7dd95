// The grid: thumbnails of the textures the filters select, loaded as they scroll into view.
// The filters live in the URL's query (the API's own parameters), so a view can be bookmarked;
// "#at=ID" scrolls to that texture (where the texture page's way back leads). A chosen filter
// stays chosen, with its count, even when no texture matches it now.
// The body's data-requested, data-loaded, data-failed and data-broken count the thumbnails
// asked for, shown, refused by the decoder (the tile says why), and lost otherwise.
"use strict";

(() => {
  const { el, getJson, number, fill } = ferngate;
  const PAGE = 200;
  const THUMB_SIZES = { small: 96, medium: 128, large: 192, huge: 256 };
  const SIDES = [1, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384];
  const FIELDS = ["top", "id", "min_side", "max_side", "sort", "order"];

  const form = document.getElementById("filters");
  const grid = document.getElementById("grid");
  const summary = document.getElementById("summary");
  const formatFilter = document.getElementById("format-filter");
  const sentinel = document.getElementById("sentinel");
  const end = document.getElementById("end");
  const thumbChoice = document.getElementById("thumb-size");

  // The thumbnail size is the person's choice on this machine, not part of the view. Thumbnails
  // are asked for at the screen's pixel density, so that they stay sharp on high-DPI screens.
  let thumb = THUMB_SIZES[localStorage.getItem("ferngate.thumb")] || THUMB_SIZES.medium;
  thumbChoice.value = Object.keys(THUMB_SIZES).find((name) => THUMB_SIZES[name] === thumb);
  function applyThumbSize() {
    document.documentElement.style.setProperty("--thumb", `${thumb}px`);
  }
  applyThumbSize();
  function thumbPixels() {
    return Math.min(1024, Math.max(16, Math.round(thumb * (window.devicePixelRatio || 1))));
  }

  const counts = { requested: 0, loaded: 0, failed: 0, broken: 0 };
  function count(name) {
    counts[name] += 1;
    document.body.dataset[name] = String(counts[name]);
  }

  // The sizes offered reach the archive's largest texture and no further (a size in the URL is
  // always offered).
  function offerSides(largest, view) {
    for (const name of ["min_side", "max_side"]) {
      const select = form.elements[name];
      const chosen = view.get(name);
      const sides = SIDES.filter((side, i) => i === 0 || SIDES[i - 1] < largest);
      if (chosen && !sides.includes(Number(chosen))) sides.push(Number(chosen));
      sides.sort((a, b) => a - b);
      fill(select, el("option", { value: "", text: "any" }),
        ...sides.map((side) => el("option", { value: side, text: `${number.format(side)} px` })));
      select.value = chosen || "";
    }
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
    const counts = { ...formatCounts };
    for (const name of chosen) if (!(name in counts)) counts[name] = 0;
    const boxes = Object.entries(counts).sort(([a], [b]) => a.localeCompare(b)).map(([name, total]) =>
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
    const size = texture.error ? "unreadable" : `${texture.width} × ${texture.height}`;
    link.title = `${texture.id} · ${texture.format} · ${size}`;
    link.append(box, el("div", { class: "caption" },
      el("span", { class: "id", text: texture.id }),
      el("span", { class: "meta", text: texture.format }),
      el("span", { class: "meta", text: size })));
    if (texture.error) {
      markFailed(link, texture.error);
      return link;
    }
    const url = `/files/${texture.id}.png?size=${thumbPixels()}`;
    const image = el("img", { alt: `texture ${texture.id}`, dataset: { src: url }, decoding: "async" });
    image.addEventListener("load", () => {
      // Shown at the tile's size in CSS pixels; small textures enlarged by a whole factor, texels
      // kept sharp.
      const density = window.devicePixelRatio || 1;
      const width = image.naturalWidth / density;
      const height = image.naturalHeight / density;
      const fits = thumb / Math.max(width, height);
      const factor = fits >= 2 ? Math.floor(fits) : Math.min(1, fits);
      image.style.width = `${width * factor}px`;
      image.style.height = `${height * factor}px`;
      if (factor >= 2) image.classList.add("enlarged");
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
      }
      grid.append(...page.textures.map((texture) => tile(texture, view)));
      nextOffset += page.textures.length;
      document.body.dataset.listed = String(nextOffset);
      const noun = total === 1 ? "texture" : "textures";
      const where = view.toString() ? `${total === 1 ? "matches" : "match"} these filters`
        : "in this archive";
      summary.textContent = `${number.format(total)} ${noun} ${where}` +
        (total > nextOffset ? ` · ${number.format(nextOffset)} of ${number.format(total)} shown` : "");
      end.hidden = nextOffset < total;
      end.textContent = total === 0 ? "No texture matches these filters."
        : `End of the list: all ${number.format(total)} shown.`;
      scrollToWanted();
    } catch (error) {
      if (current === generation) summary.textContent = `Cannot list the textures: ${error.message}`;
    } finally {
      loading = false;
    }
    if (current === generation && nextOffset < total && nearEnd()) loadPage(view, current);
  }

  // The texture "#at=ID" names, once its tile is in the grid: scrolled to and focused. Pages are
  // loaded until it is there or the list ends.
  let wanted = new URLSearchParams(location.hash.slice(1)).get("at");
  function scrollToWanted() {
    if (!wanted) return;
    const found = grid.querySelector(`[data-id="${CSS.escape(wanted)}"]`);
    if (found) {
      wanted = null;
      found.scrollIntoView({ block: "center" });
      found.focus({ preventScroll: true });
    } else if (nextOffset < total) {
      setTimeout(() => loadPage(view, generation), 0);
    } else {
      wanted = null;
    }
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
    end.hidden = true;
    // The whole selection as one zip, as the view's query selects it.
    const query = new URLSearchParams(view);
    document.getElementById("zip-png").href = `/files/textures.zip?${query}`;
    query.set("as", "dds");
    document.getElementById("zip-dds").href = `/files/textures.zip?${query}`;
    showViewInForm(view);
    loadPage(view, generation);
  }

  new IntersectionObserver((entries) => {
    if (entries.some((entry) => entry.isIntersecting)) loadPage(view, generation);
  }, { rootMargin: "600px" }).observe(sentinel);

  thumbChoice.addEventListener("change", (event) => {
    event.stopPropagation();
    thumb = THUMB_SIZES[thumbChoice.value];
    localStorage.setItem("ferngate.thumb", thumbChoice.value);
    applyThumbSize();
    start();
  });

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

  offerSides(Infinity, view);
  ferngate.archiveInfo().then((info) => offerSides(info.largest_side, viewFromUrl()), () => {});
  start();
})();
