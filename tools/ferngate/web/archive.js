// The archive: its header fields and files by top byte, as `ferngate info` shows them; the
// files (of a top byte, or all) listed a page at a time and searched by ID, and the bytes of one
// of them in hexadecimal, 4 KiB at a time.
"use strict";

(() => {
  const { el, getJson, bytes, number, fill } = ferngate;
  const HEAD = 4096;

  function hex(value, digits) {
    return value.toString(16).toUpperCase().padStart(digits, "0");
  }

  // Sixteen bytes a line: offset, bytes, and the printable ones as text.
  function hexDump(data, from = 0) {
    const lines = [];
    for (let at = 0; at < data.length; at += 16) {
      const row = data.subarray(at, at + 16);
      const cells = [...row].map((byte) => hex(byte, 2)).join(" ").padEnd(47, " ");
      const text = [...row].map((byte) => (byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) : ".")).join("");
      lines.push(`${hex(from + at, 8)}  ${cells}  ${text}`);
    }
    return lines.join("\n");
  }

  // The stored file's bytes, decompressed, 4 KiB at a time: the title says which bytes of how
  // many are shown (the whole length comes from the answer, as the stored size of a compressed
  // file is not its length).
  async function showHex(file, button, from = 0) {
    const title = document.getElementById("hex-title");
    const out = document.getElementById("hex");
    const hint = document.getElementById("hex-hint");
    const more = document.getElementById("hex-more");
    for (const other of document.querySelectorAll(".file[aria-current]")) other.removeAttribute("aria-current");
    if (button) button.setAttribute("aria-current", "true");
    history.replaceState(null, "", `#file=${file.id}`);
    hint.textContent = `Stored size ${bytes(file.stored_size)}${file.compressed ? ", compressed (shown decompressed)" : ""}. `;
    hint.append(el("a", { href: `/files/${file.id}/raw`, download: `${file.id}.bin`, text: "Download the whole file" }));
    if (from === 0) out.textContent = "Loading…";
    more.hidden = true;
    try {
      const response = await fetch(`/files/${file.id}/raw`, { headers: { Range: `bytes=${from}-${from + HEAD - 1}` } });
      if (!response.ok && response.status !== 416) throw new Error((await response.json()).error);
      const data = response.status === 416 ? new Uint8Array() : new Uint8Array(await response.arrayBuffer()).subarray(0, HEAD);
      const range = /\/(\d+)$/.exec(response.headers.get("Content-Range") || "");
      const length = range ? Number(range[1]) : data.length;
      const shown = from + data.length;
      title.textContent = `${file.id}: bytes 0 to ${number.format(Math.max(shown, 1) - 1)} of ${number.format(length)}`;
      if (length === 0) title.textContent = `${file.id}: empty`;
      const dump = data.length ? hexDump(data, from) : "(empty)";
      out.textContent = from === 0 ? dump : `${out.textContent}\n${dump}`;
      if (shown < length) {
        more.hidden = false;
        more.textContent = `Show the next ${bytes(Math.min(HEAD, length - shown))}`;
        more.onclick = () => showHex(file, button, shown);
      }
    } catch (error) {
      out.textContent = `Cannot read this file: ${error.message}`;
    }
  }

  // The files of a top byte (or all of them), a page at a time, narrowed by an ID prefix.
  const FILE_PAGE = 200;
  const listing = { top: null, offset: 0 };
  async function listFiles(top, offset = 0) {
    listing.top = top;
    listing.offset = offset;
    const title = document.getElementById("files-title");
    const list = document.getElementById("files");
    const search = document.getElementById("file-search");
    const pager = document.getElementById("file-pager");
    title.hidden = false;
    search.hidden = false;
    title.textContent = top ? `Files ${top}……` : "All files";
    fill(list, el("p", { text: "Loading…" }));
    const query = new URLSearchParams({ offset, limit: FILE_PAGE });
    if (top) query.set("top", top);
    const prefix = search.elements.id.value.trim();
    if (prefix) query.set("id", prefix);
    try {
      const page = await getJson(`/api/files?${query}`);
      title.textContent = `${top ? `Files ${top}……` : "All files"} (${number.format(page.total)}${prefix ? ` starting with ${prefix}` : ""})`;
      fill(list, ...page.files.map((file) => {
        const button = el("button", { type: "button", class: "file" },
          el("span", { class: "id", text: file.id }),
          el("span", { class: "meta", text: `${number.format(file.stored_size)} B stored${file.compressed ? " · compressed" : ""}${file.is_texture ? " · texture" : ""}` }));
        button.addEventListener("click", () => showHex(file, button));
        return button;
      }));
      if (!page.files.length) fill(list, el("p", { class: "hint", text: "No file matches." }));
      pager.hidden = page.total <= FILE_PAGE;
      document.getElementById("files-position").textContent =
        `${number.format(Math.min(page.total, offset + 1))}–${number.format(offset + page.files.length)} of ${number.format(page.total)}`;
      document.getElementById("files-previous").disabled = offset === 0;
      document.getElementById("files-next").disabled = offset + page.files.length >= page.total;
    } catch (error) {
      fill(list, el("p", { class: "error", text: error.message }));
    }
  }
  document.getElementById("files-previous").addEventListener("click", () => listFiles(listing.top, Math.max(0, listing.offset - FILE_PAGE)));
  document.getElementById("files-next").addEventListener("click", () => listFiles(listing.top, listing.offset + FILE_PAGE));
  const search = document.getElementById("file-search");
  let typing = null;
  search.addEventListener("submit", (event) => { event.preventDefault(); listFiles(listing.top); });
  search.elements.id.addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(() => listFiles(listing.top), 300);
  });
  document.getElementById("all-files").addEventListener("click", () => listFiles(null));

  function row(...cells) {
    return el("tr", {}, ...cells.map((cell) => el("td", {}, cell)));
  }

  ferngate.archiveInfo().then((info) => {
    fill(document.getElementById("archive-summary"),
      el("dt", { text: "Path" }), el("dd", { text: info.archive }),
      el("dt", { text: "File size" }), el("dd", { text: info.file_size === null ? "unknown" : bytes(info.file_size) }),
      el("dt", { text: "Block size" }), el("dd", { text: bytes(info.block_size) }),
      el("dt", { text: "Files" }), el("dd", { text: `${number.format(info.files)} (${number.format(info.compressed)} stored compressed)` }),
      el("dt", { text: "Textures" }), el("dd", { text: number.format(info.textures) }));
    fill(document.getElementById("header"),
      ...info.header.map((field) => row(field.name, number.format(field.value), `0x${hex(field.value, 8)}`)),
      row("version_string", JSON.stringify(info.version_string), ""));
    fill(document.getElementById("top-bytes"), ...info.by_top_byte.map((group) => {
      const list = el("button", { type: "button", text: "list files" });
      list.addEventListener("click", () => listFiles(group.top));
      const actions = el("span", {}, list);
      if (group.textures) actions.append(" ", el("a", { href: `/?top=${group.top}`, text: "show textures" }));
      return row(`0x${group.top}`, number.format(group.count), actions);
    }));
    document.body.dataset.state = "shown";
    // "#file=ID" opens that file's bytes (where a selection is kept).
    const wanted = new URLSearchParams(location.hash.slice(1)).get("file");
    if (wanted) getJson(`/api/files/${encodeURIComponent(wanted)}`).then((file) => showHex(file, null), () => {});
  }, (error) => {
    fill(document.getElementById("archive-summary"), el("p", { class: "error", text: error.message }));
    document.body.dataset.state = "failed";
  });
})();
