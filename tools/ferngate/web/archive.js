// The archive: its header fields and files by top byte, as `ferngate info` shows them; the
// files of a top byte listed on demand, and the first 4 KiB of one of them in hexadecimal.
"use strict";

(() => {
  const { el, getJson, bytes, number, fill } = ferngate;
  const HEAD = 4096;

  function hex(value, digits) {
    return value.toString(16).toUpperCase().padStart(digits, "0");
  }

  // Sixteen bytes a line: offset, bytes, and the printable ones as text.
  function hexDump(data) {
    const lines = [];
    for (let at = 0; at < data.length; at += 16) {
      const row = data.subarray(at, at + 16);
      const cells = [...row].map((byte) => hex(byte, 2)).join(" ").padEnd(47, " ");
      const text = [...row].map((byte) => (byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) : ".")).join("");
      lines.push(`${hex(at, 8)}  ${cells}  ${text}`);
    }
    return lines.join("\n");
  }

  async function showHex(file) {
    const title = document.getElementById("hex-title");
    const out = document.getElementById("hex");
    const hint = document.getElementById("hex-hint");
    title.textContent = `${file.id}: first ${number.format(Math.min(HEAD, file.stored_size))} bytes`;
    hint.textContent = `Stored size ${bytes(file.stored_size)}${file.compressed ? ", compressed (shown decompressed)" : ""}. `;
    hint.append(el("a", { href: `/files/${file.id}/raw`, download: `${file.id}.bin`, text: "Download the whole file" }));
    out.textContent = "Loading…";
    try {
      const response = await fetch(`/files/${file.id}/raw`, { headers: { Range: `bytes=0-${HEAD - 1}` } });
      if (!response.ok) throw new Error((await response.json()).error);
      const data = new Uint8Array(await response.arrayBuffer()).subarray(0, HEAD);
      out.textContent = data.length ? hexDump(data) : "(empty)";
    } catch (error) {
      out.textContent = `Cannot read this file: ${error.message}`;
    }
  }

  async function listFiles(top) {
    const title = document.getElementById("files-title");
    const list = document.getElementById("files");
    title.hidden = false;
    title.textContent = `Files ${top}……`;
    fill(list, el("p", { text: "Loading…" }));
    try {
      const { files } = await getJson(`/api/files?top=${top}`);
      title.textContent = `Files ${top}…… (${number.format(files.length)})`;
      fill(list, ...files.map((file) => {
        const button = el("button", { type: "button", class: "file" },
          el("span", { class: "id", text: file.id }),
          el("span", { class: "meta", text: `${number.format(file.stored_size)} B${file.compressed ? " · compressed" : ""}` }));
        button.addEventListener("click", () => showHex(file));
        return button;
      }));
    } catch (error) {
      fill(list, el("p", { class: "error", text: error.message }));
    }
  }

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
      const action = group.textures
        ? el("a", { href: `/?top=${group.top}`, text: "show textures" })
        : el("button", { type: "button", text: "list files" });
      if (!group.textures) action.addEventListener("click", () => listFiles(group.top));
      return row(`0x${group.top}`, number.format(group.count), action);
    }));
    document.body.dataset.state = "shown";
  }, (error) => {
    fill(document.getElementById("archive-summary"), el("p", { class: "error", text: error.message }));
    document.body.dataset.state = "failed";
  });
})();
